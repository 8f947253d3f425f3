// The main window's file commands: intake of chosen, dropped and forwarded files, the preview-JPEG
// and HDR-split commands with their confirmations, and the plug-in installer's messages. Dialogs
// and the application's queue are replaced by the frame's hooks.
#include <gtest/gtest.h>

#include <wx/config.h>
#include <wx/dnd.h>
#include <wx/msgdlg.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "GuiTestKit.h"
#include "MainFrame.h"

namespace {

namespace fs = std::filesystem;

class TestFrame : public MainFrame {
public:
    TestFrame() : MainFrame(nullptr) {}
    using MainFrame::OnInstallLightroomPlugin;
    using MainFrame::OnSavePreviewJpegSidecar;
    using MainFrame::OnSelectFolder;
    using MainFrame::OnSelectImages;
    using MainFrame::OnSplitHdrRaf;
};

struct Shown {
    std::string text, caption;
    long style = 0;
};

class FilesCommandsTest : public testing::Test {
protected:
    void SetUp() override {
        guitest::ResetInMemoryConfig();
        char tmpl[] = "/tmp/qm-files-XXXXXX";
        dir = mkdtemp(tmpl);
        frame = new TestFrame;
        frame->m_QueueJob = [this](std::unique_ptr<ConversionJob> job) { jobs.push_back(std::move(job)); };
        frame->m_ShowFilesMessage = [this](const wxString& text, const wxString& caption, long style) {
            shown.push_back({text.utf8_string(), caption.utf8_string(), style});
            const int answer = answers.empty() ? wxOK : answers.front();
            if (!answers.empty()) answers.pop_front();
            return answer;
        };
        frame->m_ChooseRafFiles = [this](const wxString& prompt, wxArrayString& paths) {
            prompts.push_back(prompt.utf8_string());
            if (!choice) return false;
            for (const fs::path& p : *choice) paths.Add(wxString::FromUTF8(p.string()));
            return true;
        };
    }
    void TearDown() override {
        frame->Destroy();
        guitest::Settle();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path Touch(const std::string& rel) {
        const fs::path p = dir / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    }
    static wxArrayString List(const std::vector<fs::path>& paths) {
        wxArrayString out;
        for (const fs::path& p : paths) out.Add(wxString::FromUTF8(p.string()));
        return out;
    }

    fs::path dir;
    TestFrame* frame = nullptr;
    std::vector<std::unique_ptr<ConversionJob>> jobs;
    std::vector<Shown> shown;
    std::deque<int> answers;
    std::vector<std::string> prompts;
    std::unique_ptr<std::vector<fs::path>> choice;  // null: the file dialog is cancelled
};

TEST_F(FilesCommandsTest, SideJobCommandsConfirmThenQueueEachRaf) {
    struct Case {
        const char* what;
        void (TestFrame::*handler)(wxCommandEvent&);
        int mode;
        const char* caption;
        const char* textStart;
        const char* prompt;
    };
    const Case cases[] = {
        {"preview", &TestFrame::OnSavePreviewJpegSidecar, 100, "Save Preview JPEG Sidecar",
         "This option will only save the RAW preview to a separate sidecar JPEG file.",
         "Select RAF(s) for saving JPEG preview"},
        {"hdr", &TestFrame::OnSplitHdrRaf, 101, "Split HDR-RAF",
         "This option will only split HDR-RAF images into 3 separate RAF images,",
         "Select HDR-RAF(s) to split into separate frames"},
    };
    const fs::path a = Touch("a.raf"), b = Touch("B.RAF"), jpg = Touch("c.jpg");
    fs::create_directory(dir / "folder.raf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wxCommandEvent event;
        // Cancel in the confirmation: no file dialog.
        shown.clear();
        prompts.clear();
        jobs.clear();
        answers = {wxCANCEL};
        (frame->*c.handler)(event);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, c.caption);
        EXPECT_EQ(shown[0].text.rfind(c.textStart, 0), 0u) << shown[0].text;
        EXPECT_EQ(shown[0].style, wxOK | wxCANCEL);
        EXPECT_TRUE(prompts.empty());

        // Cancel in the file dialog: nothing queued.
        answers = {wxOK};
        choice.reset();
        (frame->*c.handler)(event);
        EXPECT_EQ(prompts, std::vector<std::string>{c.prompt});
        EXPECT_TRUE(jobs.empty());

        // Chosen files: RAFs in any case, in the dialog's order; a vanished file, a JPEG and a
        // folder are skipped without a message.
        shown.clear();
        answers = {wxOK};
        choice = std::make_unique<std::vector<fs::path>>(
            std::vector<fs::path>{b, dir / "gone.RAF", jpg, dir / "folder.raf", a});
        frame->m_Options.cameraProfileType = 9910;
        frame->m_CameraProfileData = {1, 2, 3};
        frame->m_Options.clarityLevel = 3;
        (frame->*c.handler)(event);
        frame->m_Options.clarityLevel = 7;
        EXPECT_EQ(shown.size(), 1u);
        ASSERT_EQ(jobs.size(), 2u);
        EXPECT_EQ(jobs[0]->sourceFile, b);
        EXPECT_EQ(jobs[1]->sourceFile, a);
        for (const auto& job : jobs) {
            EXPECT_EQ(job->options.rawProcessType, c.mode);
            EXPECT_EQ(job->options.rawProcessTypeBayer, c.mode);
            EXPECT_TRUE(job->outputFile.empty());
            EXPECT_FALSE(job->overwriteOutput);
            EXPECT_TRUE(job->options.cameraProfileData.empty());
            EXPECT_EQ(job->options.clarityLevel, 3);
        }
    }
}

TEST_F(FilesCommandsTest, ChosenFilesTakeNamesAndSuccessiveNumbers) {
    frame->m_FileNamePart1 = "Original Name";
    frame->m_FileNamePart2 = "_";
    frame->m_FileNamePart3 = "Sequence Number";
    frame->m_FileNamePart4 = "-Shot Date";
    frame->m_SequenceDigits = 4;
    frame->m_SequenceCounter = 7;
    frame->m_SequenceIncrement = 2;
    frame->m_SaveToLocation = 0;
    frame->m_Options.cameraProfileType = 9910;
    frame->m_CameraProfileName = "Mine";
    frame->m_CameraProfileData = {1, 2, 3};
    choice = std::make_unique<std::vector<fs::path>>(
        std::vector<fs::path>{Touch("DSCF0001.RAF"), Touch("DSCF0002.raf"), Touch("DSCF0003.RAF")});
    wxCommandEvent event;
    frame->OnSelectImages(event);
    ASSERT_EQ(jobs.size(), 3u);
    const char* names[] = {"DSCF0001_0007-Shot Date.dng", "DSCF0002_0009-Shot Date.dng", "DSCF0003_0011-Shot Date.dng"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(jobs[i]->outputFile, dir / names[i]);
        EXPECT_FALSE(jobs[i]->overwriteOutput);
        ASSERT_EQ(jobs[i]->dateSpots.size(), 1u);
        EXPECT_EQ(jobs[i]->dateSpots[0].offset, 14u);
        EXPECT_EQ(jobs[i]->options.cameraProfileName, L"Mine");
        EXPECT_EQ(jobs[i]->options.cameraProfileData, (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_EQ(frame->m_SequenceCounter, 13);
    EXPECT_TRUE(shown.empty());
}

// The counter is 64-bit: an intake past 2^31 - 1 goes on counting, and the store keeps the next
// number, instead of sticking at 2^31 - 1 (repeating names) or falling back to it from above.
TEST_F(FilesCommandsTest, SequenceNumbersGoOnPastThirtyTwoBits) {
    frame->m_FileNamePart1 = "Sequence Number";
    frame->m_SaveToLocation = 0;
    struct Case {
        int64_t start;
        const char* names[3];
        int64_t next;
    };
    const Case cases[] = {
        {INT32_MAX - 1, {"2147483646.dng", "2147483647.dng", "2147483648.dng"}, int64_t{INT32_MAX} + 2},
        {5000000000, {"5000000000.dng", "5000000001.dng", "5000000002.dng"}, 5000000003},
    };
    for (const Case& c : cases) {
        frame->m_SequenceCounter = c.start;
        jobs.clear();
        choice = std::make_unique<std::vector<fs::path>>(
            std::vector<fs::path>{Touch("DSCF0001.RAF"), Touch("DSCF0002.RAF"), Touch("DSCF0003.RAF")});
        wxCommandEvent event;
        frame->OnSelectImages(event);
        ASSERT_EQ(jobs.size(), 3u) << c.start;
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(jobs[i]->outputFile, dir / c.names[i]) << c.start;
        EXPECT_EQ(frame->m_SequenceCounter, c.next) << c.start;
        long stored = 0;
        EXPECT_TRUE(wxConfigBase::Get()->Read("/fileNameOptions/sequenceStart", &stored));
        EXPECT_EQ(stored, c.next) << c.start;
    }
    EXPECT_TRUE(shown.empty());
}

TEST_F(FilesCommandsTest, DroppedFilesAreCheckedAndHandOversAsked) {
    frame->InstallFileDropTarget();
    auto* target = dynamic_cast<wxFileDropTarget*>(frame->GetDropTarget());
    ASSERT_NE(target, nullptr);
    const fs::path raf = Touch("DSCF0001.RAF");
    const fs::path xmp = Touch("DSCF0001.xmp");
    const fs::path jpg = Touch("photo.jpg");
    const fs::path edit = Touch("DSCF0001-Edit.tif");
    const fs::path vEdit = Touch("DSCF0001-VantorelEdit.tif");
    frame->m_SequenceCounter = 5;

    // No to the question: the intermediate stays, nothing queued for it. A dropped folder and a
    // sidecar pass silently; unsupported files are told in one summary at the end.
    answers = {wxNO, wxOK};
    EXPECT_TRUE(target->OnDropFiles(0, 0, List({dir, xmp, jpg, edit})));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Vantorel Quillmark");
    EXPECT_EQ(shown[0].text.rfind("An associated RAF was found for this image.", 0), 0u);
    EXPECT_EQ(shown[0].style, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION);
    EXPECT_EQ(shown[1].text.rfind("Unsupported image file type. Images must either be RAF file format.", 0), 0u);
    EXPECT_NE(shown[1].text.find("photo.jpg"), std::string::npos);
    EXPECT_EQ(shown[1].caption, "");
    EXPECT_EQ(shown[1].style, wxOK | wxICON_INFORMATION);
    EXPECT_TRUE(jobs.empty());

    // Yes: the master RAF replaces the intermediate under its own name. A name match is always
    // asked about; the plug-in's placeholder, which names its master, is not. Neither takes a number.
    const fs::path placeholder = dir / "DSCF0001-VantorelEdit.dng";
    std::ofstream(placeholder) << "<masterRawFilePath>" << raf.string() << "</masterRawFilePath>";
    shown.clear();
    answers = {wxYES, wxYES};
    EXPECT_TRUE(target->OnDropFiles(0, 0, List({edit, vEdit, placeholder, raf})));
    EXPECT_EQ(shown.size(), 2u);
    ASSERT_EQ(jobs.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(jobs[i]->sourceFile, raf);
        EXPECT_TRUE(jobs[i]->overwriteOutput);
    }
    EXPECT_EQ(jobs[0]->outputFile, edit);
    EXPECT_EQ(jobs[1]->outputFile, vEdit);
    EXPECT_EQ(jobs[2]->outputFile, placeholder);
    EXPECT_EQ(jobs[3]->outputFile, dir / "DSCF0001.dng");
    EXPECT_FALSE(jobs[3]->overwriteOutput);
    EXPECT_EQ(frame->m_SequenceCounter, 6);
    // The placeholder's job replaces it only while it is still that placeholder; an answered
    // question needs no such check.
    EXPECT_FALSE(jobs[0]->mayReplace);
    EXPECT_FALSE(jobs[1]->mayReplace);
    ASSERT_TRUE(jobs[2]->mayReplace);
    EXPECT_TRUE(jobs[2]->mayReplace(placeholder.string()));
    std::ofstream(placeholder, std::ios::app) << "\n";
    EXPECT_FALSE(jobs[2]->mayReplace(placeholder.string()));
}

// A forwarded request handled while a question of an intake is open (the modal loop dispatches
// it) takes the next numbers; the intake that asked goes on after them and never writes its older
// count back.
TEST_F(FilesCommandsTest, IntakeInsideAQuestionSharesTheCounter) {
    frame->InstallFileDropTarget();
    auto* target = dynamic_cast<wxFileDropTarget*>(frame->GetDropTarget());
    ASSERT_NE(target, nullptr);
    frame->m_FileNamePart1 = "Sequence Number";
    frame->m_SaveToLocation = 0;
    frame->m_SequenceCounter = 5;
    const fs::path first = Touch("A.RAF"), edit = Touch("DSCF0001-Edit.tif"), last = Touch("B.RAF");
    Touch("DSCF0001.RAF");
    const wxArrayString forwarded = List({Touch("C.RAF")});
    int asked = 0;
    frame->m_ShowFilesMessage = [&](const wxString&, const wxString&, long) {
        ++asked;
        frame->OpenFiles(forwarded, true, -1);
        return wxNO;
    };
    EXPECT_TRUE(target->OnDropFiles(0, 0, List({first, edit, last})));
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0]->outputFile, dir / "5.dng");
    EXPECT_EQ(jobs[1]->outputFile, dir / "6.dng");  // the forwarded C.RAF
    EXPECT_EQ(jobs[2]->outputFile, dir / "7.dng");
    EXPECT_EQ(frame->m_SequenceCounter, 8);
    long stored = 0;
    EXPECT_TRUE(wxConfigBase::Get()->Read("/fileNameOptions/sequenceStart", &stored));
    EXPECT_EQ(stored, 8);
}

// A name that is not UTF-8 shows in the intake's messages with its bytes escaped, never as an
// empty box; a control byte in a name is escaped the same way.
TEST_F(FilesCommandsTest, MessagesShowNamesThatAreNotUtf8) {
    frame->InstallFileDropTarget();
    auto* target = dynamic_cast<wxFileDropTarget*>(frame->GetDropTarget());
    ASSERT_NE(target, nullptr);
    struct Case {
        const char* what;
        std::string name;     // the bytes of the dropped file's name
        std::string escaped;  // as the message shows it
    };
    const Case cases[] = {
        {"unsupported Latin-1 name", "caf\xE9.jpg", "caf\\xE9.jpg"},
        {"no original for a Latin-1 edit", "caf\xE9-Edit.tif", "\"caf\\xE9-Edit\""},
        {"unsupported name with a newline", "a\nb.jpg", "a\\x0Ab.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = Touch(c.name);
        wxArrayString names;
        names.Add(wxString(file.c_str(), *wxConvFileName));
        shown.clear();
        answers.clear();
        EXPECT_TRUE(target->OnDropFiles(0, 0, names));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].text.find(c.escaped), std::string::npos) << shown[0].text;
        EXPECT_EQ(shown[0].style, wxOK | wxICON_INFORMATION);
    }
    EXPECT_TRUE(jobs.empty());
}

TEST_F(FilesCommandsTest, FolderCommandWalksUpperAndLowerCase) {
    const fs::path root = dir / "Trip";
    const fs::path one = Touch("Trip/Day1/A.RAF"), two = Touch("Trip/b.raf");
    Touch("Trip/notes.txt");
    frame->m_SaveToLocation = 2;
    frame->m_SaveToFolderPath = wxString::FromUTF8((dir / "Out").string());
    fs::create_directory(dir / "Out");
    frame->m_PreserveSubfolders = true;
    frame->m_ChooseFolder = [&](const wxString& prompt, wxString& folder) {
        EXPECT_EQ(prompt, "Select Folder With Image(s) to Convert");
        folder = wxString::FromUTF8(root.string());
        return true;
    };
    wxCommandEvent event;
    frame->OnSelectFolder(event);
    ASSERT_EQ(jobs.size(), 2u);
    std::vector<fs::path> outputs{jobs[0]->outputFile, jobs[1]->outputFile};
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, (std::vector<fs::path>{dir / "Out" / "Day1" / "A.dng", dir / "Out" / "b.dng"}));
    EXPECT_TRUE(fs::is_directory(dir / "Out" / "Day1"));
    EXPECT_TRUE(shown.empty());
}

// A stored folder that is gone stays the choice when the window loads; the next intake queues no
// RAF and says so in one box, not one per file, and nothing lands beside the sources.
TEST_F(FilesCommandsTest, StoredFolderThatIsGoneIsSaidOnceAtIntake) {
    const fs::path a = Touch("in/a.RAF"), b = Touch("in/b.RAF");
    wxConfigBase::Get()->Write("/saveToOptions/saveToLocation", 2L);
    wxConfigBase::Get()->Write("/saveToOptions/folderPath", wxString::FromUTF8((dir / "gone").string()));
    frame->SetupOptionsPanel();
    EXPECT_EQ(frame->m_SaveToLocation, 2);
    frame->OpenFiles(List({a, b}), true, -1);
    EXPECT_TRUE(jobs.empty());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("the output folder \"" + (dir / "gone").string() + "\" does not exist"),
              std::string::npos)
        << shown[0].text;
    EXPECT_FALSE(fs::exists(dir / "in" / "a.dng"));
}

TEST_F(FilesCommandsTest, PluginInstallerTellsItsOutcome) {
    const fs::path source = dir / "VantorelQuillmark.lrplugin", lightroom = dir / "Adobe" / "Lightroom";
    Touch("VantorelQuillmark.lrplugin/Info.lua");
    struct Case {
        const char* what;
        bool lightroomExists;
        bool subfolderInSource;
        const char* caption;
        const char* textStart;
        long style;
    };
    const Case cases[] = {
        {"no Lightroom folder", false, false, "Install Lightroom Plug-in Error",
         "Unable to load the Lightroom plug - in data from resources.", wxOK | wxICON_ERROR},
        {"installed", true, false, "Lightroom Plug-in Installed", "Vantorel Quillmark commands will now be available",
         wxOK | wxICON_NONE},
        {"copy fails", true, true, "Install Lightroom Plug-in Error",
         "Unable to copy the Lightroom plug-in data to Lightroom's plug-in folder.", wxOK | wxICON_ERROR},
    };
    frame->m_PluginSourceFolder = wxString::FromUTF8(source.string());
    frame->m_LightroomFolder = wxString::FromUTF8(lightroom.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.lightroomExists) fs::create_directories(lightroom);
        if (c.subfolderInSource) fs::create_directories(source / "sub");
        shown.clear();
        wxCommandEvent event;
        frame->OnInstallLightroomPlugin(event);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, c.caption);
        EXPECT_EQ(shown[0].text.rfind(c.textStart, 0), 0u) << shown[0].text;
        EXPECT_EQ(shown[0].style, c.style);
    }
    // The failed copy left the earlier installation whole.
    EXPECT_TRUE(fs::exists(lightroom / "Modules" / "VantorelQuillmark.lrplugin" / "Info.lua"));
}

}  // namespace
