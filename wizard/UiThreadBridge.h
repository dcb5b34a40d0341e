// How a page's worker threads reach the UI thread: Post queues a call (fire and forget), Call
// runs one and waits for its answer. Close cuts the page off: queued calls are dropped when
// their turn comes, nothing more is queued, and a worker waiting for an answer wakes and gives
// up. The state the two sides share is owned jointly, so a call still running on the UI thread
// (a prompt left open, say) may finish after the page is gone.
#pragma once

#include <wx/event.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class UiThreadBridge {
public:
    // target: the page whose event queue carries the calls; a call still queued when the page
    // is destroyed goes with it.
    explicit UiThreadBridge(wxEvtHandler* target);

    // Queues fn for the UI thread; false (and fn dropped) once closed. Any thread.
    bool Post(std::function<void()> fn);

    // Runs fn on the UI thread and waits for its result; nothing when closed first. On the UI
    // thread itself fn runs at once.
    template <class T>
    std::optional<T> Call(std::function<T()> fn);

    // Call without a result: true when fn ran.
    bool Run(std::function<void()> fn);

    // Cuts the page off and wakes every waiting worker. Any thread; no way back.
    void Close();
    bool IsClosed() const;

private:
    struct Link {
        std::mutex mutex;
        std::condition_variable answered;
        bool closed = false;
    };

    static bool OnUiThread();

    wxEvtHandler* m_target;
    std::shared_ptr<Link> m_link = std::make_shared<Link>();
};

template <class T>
std::optional<T> UiThreadBridge::Call(std::function<T()> fn)
{
    if (OnUiThread()) return fn();
    struct Answer {
        bool done = false;
        std::optional<T> value;
    };
    auto answer = std::make_shared<Answer>();
    std::shared_ptr<Link> link = m_link;
    bool posted = Post([link, answer, fn = std::move(fn)]() {
        T value = fn();
        std::lock_guard<std::mutex> lock(link->mutex);
        answer->value = std::move(value);
        answer->done = true;
        link->answered.notify_all();
    });
    if (!posted) return std::nullopt;
    std::unique_lock<std::mutex> lock(link->mutex);
    link->answered.wait(lock, [&] { return answer->done || link->closed; });
    if (!answer->done) return std::nullopt;
    return std::move(answer->value);
}
