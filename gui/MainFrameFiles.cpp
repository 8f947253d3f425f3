// Opening files and folders, drag and drop, side jobs and the Lightroom plug-in installer. The
// decisions (output names and folders, Lightroom hand-over, folder walks, the installer's copy)
// live in the intake, naming and plug-in libraries; this file asks the questions and queues jobs.
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/collpane.h>
#include <wx/config.h>
#include <wx/dirdlg.h>
#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "FileIntake.h"
#include "MainFrame.h"
#include "OutputNaming.h"
#include "PluginInstaller.h"

namespace fs = std::filesystem;

namespace {

// Paths cross as the file system's bytes.
fs::path ToPath(const wxString& s) {
    // fn_str gives the name in the file system's encoding. A buffer with no data becomes an empty
    // path, since std::string cannot be built from a null pointer.
    const wxCharBuffer buf = s.fn_str();
    return fs::path(buf.data() ? std::string(buf.data()) : std::string());
}
// This is the way back from ToPath: the native bytes are decoded into a wxString with the
// file-name converter.
wxString FromPath(const fs::path& p) { return wxString(p.native().c_str(), *wxConvFileName); }
std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

// GTK's file filters tell case; cameras write upper case.
constexpr const char* kRafWildcard = "Fujifilm RAF images (*.raf)|*.raf;*.RAF;*.Raf";

}  // namespace

// Files dropped on the main window go to the intake with type checks.
class MainFrameFileDropHandler : public wxFileDropTarget {
public:
    // The frame pointer is not owned. wxDragCopy makes a drop a copy by default, so the program
    // the files were dragged from keeps them.
    explicit MainFrameFileDropHandler(MainFrame* frame) : m_Frame(frame) { SetDefaultAction(wxDragCopy); }
    // Dropped files may be of any type, so they go in with checkTypes true, and -1 is the same
    // root count a file pick passes. The drop is reported as accepted even when the intake skips
    // every file.
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
        if (!names.empty()) m_Frame->OpenFiles(names, true, -1);
        return true;
    }

private:
    MainFrame* m_Frame;
};

void MainFrame::InstallFileDropTarget() {
    // SetDropTarget hands ownership to the window, and m_DropTarget keeps only a plain pointer, so
    // nothing here deletes it.
    m_DropTarget = new MainFrameFileDropHandler(this);
    SetDropTarget(m_DropTarget);  // the frame owns it from here
}

// When the m_ShowFilesMessage hook is set, it answers every question and no dialog shows. Yes/no
// questions map ShowModal's wxID_YES to wxYES and any other close to wxNO, so callers compare
// against wxYES. Other styles return what wxMessageBox returns, such as wxOK or wxCANCEL.
int MainFrame::ShowFilesMessage(const wxString& text, const wxString& caption, long style) {
    if (m_ShowFilesMessage) return m_ShowFilesMessage(text, caption, style);
    if (style & wxYES_NO) {
        wxMessageDialog dialog(this, text, caption, style);
        return dialog.ShowModal() == wxID_YES ? wxYES : wxNO;
    }
    return wxMessageBox(text, caption, style, this);
}

// With no m_QueueJob hook, the job is destroyed when this call returns and nothing runs.
void MainFrame::QueueJob(std::unique_ptr<ConversionJob> job) {
    if (m_QueueJob) m_QueueJob(std::move(job));
}

// rootDirCount is -1 for drops and file picks, and 0 or the folder's depth for a folder walk; it
// reaches the intake unchanged. The save-to settings are read from the window members once, here,
// so a change made while a question is open only affects a later intake.
void MainFrame::OpenFiles(const wxArrayString& paths, bool checkTypes, int32_t rootDirCount) {
    intake::IntakeSettings settings;
    settings.naming = GetNamingOptions();
    settings.saveTo.location = m_SaveToLocation;
    settings.saveTo.subfolderName = Utf8(m_SubfolderName);
    settings.saveTo.folderPath = ToPath(m_SaveToFolderPath);
    settings.saveTo.preserveSubfolders = m_PreserveSubfolders;

    std::vector<fs::path> list;
    list.reserve(paths.size());
    for (const wxString& p : paths) list.push_back(ToPath(p));

    intake::IntakeCallbacks callbacks;
    // Each planned job is built from the current m_Options and the intake's source, output and
    // overwrite answer. The profile fields are emptied, then refilled from the window's held
    // profile only when the profile type is 9910 and profile data is loaded; any other job carries
    // no custom profile.
    callbacks.queue = [this](intake::IntakeJob&& planned) {
        auto job = std::make_unique<ConversionJob>(planned.source, planned.output, m_Options, planned.overwrite);
        job->dateSpots = std::move(planned.dateSpots);
        job->mayReplace = std::move(planned.mayReplace);
        job->options.cameraProfileName.clear();
        job->options.cameraProfileData.clear();
        if (job->options.cameraProfileType == 9910 && !m_CameraProfileData.empty()) {
            job->SetCameraProfileName(m_CameraProfileName.ToStdWstring());
            job->SetCameraProfileData(m_CameraProfileData.size(), m_CameraProfileData.data());
        }
        QueueJob(std::move(job));
    };
    // Both paths are ignored, so every clash asks the same translated question. wxNO_DEFAULT makes
    // a plain Enter keep the existing file.
    callbacks.confirmOverwrite = [this](const fs::path&, const fs::path&) {
        return ShowFilesMessage(wxGetTranslation(intake::kQuestionOverwrite), wxGetTranslation(intake::kQuestionTitle),
                                wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION) == wxYES;
    };
    // The intake's texts are UTF-8 keys; they are translated here and shown with no caption.
    callbacks.message = [this](const std::string& text) {
        ShowFilesMessage(wxGetTranslation(wxString::FromUTF8(text)), wxEmptyString, wxOK | wxICON_INFORMATION);
    };
    // flushCounter is the intake's report that numbers were taken. The flag is read only after
    // intake::OpenFiles returns.
    bool numbered = false;
    callbacks.flushCounter = [&numbered] { numbered = true; };

    // Every number comes from the window's counter under its lock: a forwarded request handled
    // while a question of this intake is open takes its numbers from the same count.
    intake::OpenFiles(
        settings, [this] { return GetSequenceStartAndIncrement(); }, list, checkTypes, rootDirCount, callbacks);

    if (numbered) {
        // The store holds the next number already: write it out, so a crash never repeats numbers.
        if (wxConfigBase* config = wxConfigBase::Get(false)) config->Flush();
        UpdateFileNameExample();
    }
}

// mode picks the prompt and is written into both process-type fields. The job gets an empty output
// path and no overwrite, and takes no sequence number, because no output name is planned.
void MainFrame::SaveSidecarOrSplitFrames(int mode) {
    const wxString prompt = mode == kJobModeSavePreviewJpeg ? _("Select RAF(s) for saving JPEG preview")
                                                            : _("Select HDR-RAF(s) to split into separate frames");
    wxArrayString chosen;
    // The m_ChooseRafFiles hook replaces the dialog; false from it means the pick was cancelled.
    if (m_ChooseRafFiles) {
        if (!m_ChooseRafFiles(prompt, chosen)) return;
    } else {
        wxFileDialog dialog(this, prompt, wxEmptyString, wxEmptyString, kRafWildcard,
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
        if (dialog.ShowModal() == wxID_CANCEL) return;
        dialog.GetPaths(chosen);
    }
    for (const wxString& p : chosen) {
        const fs::path path = ToPath(p);
        std::error_code ec;
        // A chosen file may have gone meanwhile; side jobs read regular files only.
        if (!fs::is_regular_file(path, ec) || !intake::HasRafExtension(path)) continue;
        auto job = std::make_unique<ConversionJob>(path, fs::path(), m_Options, false);
        // Both process fields take the mode, so it holds whichever of the two process types the
        // job ends up using.
        job->options.rawProcessType = mode;
        job->options.rawProcessTypeBayer = mode;
        // A side job never carries the custom profile.
        job->options.cameraProfileName.clear();
        job->options.cameraProfileData.clear();
        QueueJob(std::move(job));
    }
}

// Picked files skip the type check a drop asks for, and an empty pick queues nothing.
void MainFrame::OnSelectImages(wxCommandEvent&) {
    const wxString prompt = _("Select Image(s) to Convert");
    wxArrayString chosen;
    if (m_ChooseRafFiles) {
        if (!m_ChooseRafFiles(prompt, chosen)) return;
    } else {
        wxFileDialog dialog(this, prompt, wxEmptyString, wxEmptyString, kRafWildcard,
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
        if (dialog.ShowModal() == wxID_CANCEL) return;
        dialog.GetPaths(chosen);
    }
    if (!chosen.empty()) OpenFiles(chosen, false, -1);
}

// The walk collects RAF files under the chosen folder. A folder with none returns without any
// message.
void MainFrame::OnSelectFolder(wxCommandEvent&) {
    const wxString prompt = _("Select Folder With Image(s) to Convert");
    wxString folder;
    if (m_ChooseFolder) {
        if (!m_ChooseFolder(prompt, folder)) return;
    } else {
        wxDirDialog dialog(this, prompt, wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (dialog.ShowModal() == wxID_CANCEL) return;
        folder = dialog.GetPath();
    }
    const fs::path root = ToPath(folder);
    const intake::FolderWalk walk = intake::CollectRafFiles(root);
    if (walk.rafFiles.empty()) return;
    wxArrayString files;
    for (const fs::path& f : walk.rafFiles) files.Add(FromPath(f));
    // The root's depth goes to the intake only when subfolders are preserved, and 0 otherwise.
    OpenFiles(files, false, m_PreserveSubfolders ? intake::FolderDepth(root) : 0);
    UpdateFileNameExample();
}

void MainFrame::OnSelectImagesButton(wxCommandEvent& event) { OnSelectImages(event); }

void MainFrame::OnSavePreviewJpegSidecar(wxCommandEvent&) {
    // Only OK goes on; Cancel, or a hook answering anything else, queues nothing.
    if (ShowFilesMessage(_("This option will only save the RAW preview to a separate sidecar JPEG file. The original "
                           "RAW data will not be modified and the image will not processed to DNG."),
                         _("Save Preview JPEG Sidecar"), wxOK | wxCANCEL) == wxOK)
        SaveSidecarOrSplitFrames(kJobModeSavePreviewJpeg);
}

void MainFrame::OnSplitHdrRaf(wxCommandEvent&) {
    if (ShowFilesMessage(_("This option will only split HDR-RAF images into 3 separate RAF images, one RAF file for "
                           "each HDR exposure level. The original RAF data will not be modified and the RAF will not "
                           "processed to DNG."),
                         _("Split HDR-RAF"), wxOK | wxCANCEL) == wxOK)
        SaveSidecarOrSplitFrames(kJobModeSplitHdr);
}

void MainFrame::OnInstallLightroomPlugin(wxCommandEvent&) {
    // An empty folder setting means the default: the plug-in source is found from the executable's
    // folder, and the target from the user's configuration folder.
    const fs::path source = m_PluginSourceFolder.empty()
                                ? plugin::DefaultPluginSource(ToPath(wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath()))
                                : ToPath(m_PluginSourceFolder);
    const fs::path lightroom = m_LightroomFolder.empty() ? plugin::DefaultLightroomFolder(plugin::UserConfigFolder())
                                                         : ToPath(m_LightroomFolder);
    wxBusyCursor busy;
    // Each of the three statuses shows its own message. Success has no icon, and both failures
    // share the error title.
    switch (plugin::InstallLightroomPlugin(source, lightroom)) {
    case plugin::InstallStatus::kInstalled:
        // A plain note: no icon, not even the information icon wxMessageBox would add.
        ShowFilesMessage(wxGetTranslation(plugin::kMsgDone), wxGetTranslation(plugin::kDoneTitle), wxOK | wxICON_NONE);
        break;
    case plugin::InstallStatus::kSourceMissing:
        ShowFilesMessage(wxGetTranslation(plugin::kMsgSourceMissing), wxGetTranslation(plugin::kErrorTitle),
                         wxOK | wxICON_ERROR);
        break;
    case plugin::InstallStatus::kCopyFailed:
        ShowFilesMessage(wxGetTranslation(plugin::kMsgCopyFailed), wxGetTranslation(plugin::kErrorTitle),
                         wxOK | wxICON_ERROR);
        break;
    }
}
