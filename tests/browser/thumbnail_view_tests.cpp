// The preview's thumbnail list on a screen that doubles every pixel (GDK_SCALE=2, set before
// the toolkit starts): thumbnails are made with twice the pixels and drawn at the list's size,
// so they are sharp; and a list whose decoding thread cannot start still shows them.
#include "core/ThreadStart.h"
#include "tests/support/GuiTest.h"
#include "wizard/ThumbnailList.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/image.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Before main, so before the toolkit reads it.
const bool kScaleForced = setenv("GDK_SCALE", "2", 1) == 0;

class ThumbnailView : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kScaleForced);
        m_dir = fs::temp_directory_path() / ("qd-thumbview-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        wxImage picture(300, 150);
        picture.SetRGB(wxRect(0, 0, 300, 150), 200, 40, 40);
        m_picture = (m_dir / "p.png").string();
        ASSERT_TRUE(picture.SaveFile(m_picture, wxBITMAP_TYPE_PNG));
        m_frame = new wxFrame(nullptr, wxID_ANY, "thumbnails", wxDefaultPosition, wxSize(500, 400));
    }
    void TearDown() override
    {
        FailThreadStarts(0);
        m_frame->Destroy();
        PumpFor(20);
        fs::remove_all(m_dir);
    }

    ThumbnailListView* ShowList()
    {
        auto* list = new ThumbnailListView(m_frame, wxID_ANY, wxPoint(0, 0), wxSize(480, 380),
                                           wxBORDER_SIMPLE, 200);
        m_frame->Show();
        list->AppendPictures({std::wstring(m_picture.begin(), m_picture.end())});
        list->Refresh();
        return list;
    }

    fs::path m_dir;
    std::string m_picture;
    wxFrame* m_frame = nullptr;
};

TEST_F(ThumbnailView, ThumbnailsHaveThePixelsOfTheScreensScale)
{
    ThumbnailListView* list = ShowList();
    ASSERT_DOUBLE_EQ(list->GetContentScaleFactor(), 2.0);
    ASSERT_TRUE(PumpUntil([&] { return list->HasThumbnail(0); }, 10000));
    const wxBitmap thumbnail = list->CachedThumbnail(0);
    EXPECT_DOUBLE_EQ(thumbnail.GetScaleFactor(), 2.0);
    EXPECT_EQ(thumbnail.GetSize(), wxSize(400, 400));          // pixels
    EXPECT_EQ(thumbnail.GetLogicalSize(), wxSize(200, 200));   // as drawn
    // The picture fills the box's width: a pixel just inside the frame is the picture's.
    const wxImage pixels = thumbnail.ConvertToImage();
    EXPECT_EQ(pixels.GetRed(200, 200), 200);
    EXPECT_EQ(pixels.GetRed(0, 200), 0);   // the frame
}

TEST_F(ThumbnailView, WithoutADecodingThreadThumbnailsAreStillMade)
{
    FailThreadStarts(1);
    ThumbnailListView* list = ShowList();
    FailThreadStarts(0);
    ASSERT_TRUE(PumpUntil([&] { return list->HasThumbnail(0); }, 10000));
    EXPECT_EQ(list->CachedThumbnail(0).GetLogicalSize(), wxSize(200, 200));
}

} // namespace
