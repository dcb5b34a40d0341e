/*
 * Implements the bridge's members other than the Call template. Post wraps each call so that it
 * checks the shared link's closed flag again when its turn comes. Run adapts Call to calls that
 * give no result. Close sets the flag and wakes every waiter.
 */
#include "wizard/UiThreadBridge.h"

#include <wx/thread.h>

UiThreadBridge::UiThreadBridge(wxEvtHandler* target) : m_target(target) {}

bool UiThreadBridge::OnUiThread()
{
    return wxThread::IsMain();
}

bool UiThreadBridge::Post(std::function<void()> fn)
{
    // The check and the queueing happen under the same mutex as Close, so a call cannot be queued
    // after Close has returned.
    std::lock_guard<std::mutex> lock(m_link->mutex);
    if (m_link->closed) return false;
    // A call already queued when the bridge closes is dropped when its turn comes.
    m_target->CallAfter([link = m_link, fn = std::move(fn)]() {
        {
            std::lock_guard<std::mutex> lock(link->mutex);
            if (link->closed) return;
        }
        fn();
    });
    return true;
}

bool UiThreadBridge::Run(std::function<void()> fn)
{
    // Wraps fn so that it returns true; Call's optional then holds a value only when fn really
    // ran.
    return Call<bool>([fn = std::move(fn)]() {
        fn();
        return true;
    }).has_value();
}

void UiThreadBridge::Close()
{
    std::lock_guard<std::mutex> lock(m_link->mutex);
    m_link->closed = true;
    m_link->answered.notify_all();
}

bool UiThreadBridge::IsClosed() const
{
    std::lock_guard<std::mutex> lock(m_link->mutex);
    return m_link->closed;
}
