// Command line and single-instance forwarding over a Unix socket.
#include "SingleInstance.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "FileIntake.h"
#include "ForwardMessage.h"
#include "InstanceSocket.h"

namespace fs = std::filesystem;

namespace {

// Encodes with the file-name converter; when the conversion fails the buffer is null and the item
// becomes an empty string rather than a crash.
std::string ToBytes(const wxString& s) {
    const wxCharBuffer buf = s.fn_str();
    return buf.data() ? std::string(buf.data()) : std::string();
}

// Reverses ToBytes, decoding the bytes with the same file-name converter.
wxString FromBytes(const std::string& s) { return wxString(s.c_str(), *wxConvFileName); }

// Folders and other items are expanded by intake::ExpandCommandLineItems; a non-null `stop` lets
// the caller cut the expansion short, and each resulting path goes back through FromBytes.
wxArrayString ExpandItems(const std::vector<std::string>& items, const std::atomic<bool>* stop = nullptr) {
    std::vector<fs::path> paths(items.begin(), items.end());
    wxArrayString list;
    for (const fs::path& p : intake::ExpandCommandLineItems(paths, stop)) list.Add(FromBytes(p.native()));
    return list;
}

}  // namespace

// Making ModalDialogs registers it as the toolkit's modal hook, so Offer sees dialogs from the
// moment the server exists.
VantorelServer::VantorelServer(LaunchCalls calls, const std::atomic<bool>& closing)
    : m_Calls(std::move(calls)), m_Closing(closing), m_Modal(std::make_unique<ModalDialogs>()) {}

// The server's threads end before the modal hook goes.
VantorelServer::~VantorelServer() { m_Server.reset(); }

// Offer answers each incoming start and Take receives its items; when Listen fails the server is
// dropped, so no half-made server or its threads stay behind.
bool VantorelServer::Create(const std::string& socketPath) {
    m_Server = std::make_unique<forward::ForwardServer>(
        [this] { return Offer(); },
        [this](std::vector<std::string> items, const std::atomic<bool>& stopping) {
            // Checks `closing` before modal dialogs, so a closing program gives no answer even
            // while a dialog is open.
            Take(std::move(items), stopping);
        });
    if (m_Server->Listen(socketPath)) return true;
    m_Server.reset();
    return false;
}

forward::Answer VantorelServer::Offer() const {
    if (m_Closing) return forward::Answer::kNone;
    // Forwarded files never arrive under a modal dialog: the second start says so instead.
    if (m_Modal->Any()) return forward::Answer::kBusy;
    return forward::Answer::kTaken;
}

// The calls are copied into the queued lambda instead of capturing `this`, so the call still works
// if the server is gone before the event loop runs it.
void VantorelServer::Take(std::vector<std::string> items, const std::atomic<bool>& stopping) {
    const wxArrayString list = ExpandItems(items, &stopping);
    if (!stopping && !list.empty() && m_Calls.openFiles) {
        const LaunchCalls calls = m_Calls;
        wxTheApp->CallAfter([calls, list] { calls.openFiles(list, true); });
    }
}

SingleInstanceLink::SingleInstanceLink()
    : m_ShowMessage([](const wxString& text, const wxString& caption, long style) {
          wxMessageBox(text, caption, style);
      }) {}

SingleInstanceLink::~SingleInstanceLink() { Close(); }

void SingleInstanceLink::DescribeCommandLine(wxCmdLineParser& parser) {
    static const wxCmdLineEntryDesc entries[] = {
        {wxCMD_LINE_SWITCH, "h", "help", "Display usage information", wxCMD_LINE_VAL_NONE,
         wxCMD_LINE_OPTION_HELP},
        {wxCMD_LINE_OPTION, "p", "preset", "Preset file path to load on launch", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_PARAM, nullptr, nullptr, "Image(s) or folder(s) to process", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(entries);
    parser.SetSwitchChars("-");
}

std::string SingleInstanceLink::RuntimeFolder() { return forward::PrivateRuntimeFolder(); }

bool SingleInstanceLink::HandleCommandLine(const wxCmdLineParser& parser, const LaunchCalls& calls) {
    std::vector<std::string> items;
    for (size_t i = 0; i < parser.GetParamCount(); ++i) items.push_back(ToBytes(parser.GetParam(i)));

    const std::string folder = RuntimeFolder();
    const std::string socketPath = forward::SocketPathIn(folder);
    // Adding the user id keeps each user's lock apart from other users'.
    const wxString name = wxTheApp->GetAppName() + "-" + wxGetUserId();
    m_InstanceChecker = std::make_unique<wxSingleInstanceChecker>();
    const bool created = folder.empty() ? m_InstanceChecker->Create(name)
                                        : m_InstanceChecker->Create(name, FromBytes(folder));
    // A lock that could not be made counts as no other instance, but it takes neither branch
    // below, so this start runs alone without forwarding or serving.
    const bool another = created && m_InstanceChecker->IsAnotherRunning();

    // A second start with no items skips forwarding and also does not serve, so it simply runs as
    // another window.
    if (another && !items.empty()) {
        m_InstanceChecker.reset();
        std::string message;
        std::string workingFolder;
        // With a null buffer getcwd allocates the string, which must be freed; on failure the
        // working folder is sent empty.
        if (char* here = getcwd(nullptr, 0)) {
            workingFolder = here;
            free(here);
        }
        // A "-p" value stays behind: the running instance keeps its own options.
        if (!socketPath.empty() &&
            forward::EncodeForwardMessage(items, workingFolder, message) == forward::ForwardStatus::kOk) {
            switch (forward::ForwardToRunningInstance(socketPath, message, m_ForwardLimit)) {
            case forward::ForwardResult::kForwarded:
                m_Forwarded = true;
                return false;
            // A refusal returns false without setting m_Forwarded, so the start ends without
            // counting as a success.
            case forward::ForwardResult::kRefused:
                m_ShowMessage(wxGetTranslation(kMsgTooBusy), wxGetTranslation("Vantorel Quillmark"), wxOK | wxICON_INFORMATION);
                return false;
            case forward::ForwardResult::kNoAnswer:
                break;
            }
        }
        // Nobody took the files: this start converts them itself, without serving the socket.
    } else if (created && !another) {
        // A failure to serve is reported, but this start still goes on as a working window.
        m_IpcServer = std::make_unique<VantorelServer>(calls, m_Closing);
        if (socketPath.empty() || !m_IpcServer->Create(socketPath)) {
            m_IpcServer.reset();
            m_ShowMessage(wxGetTranslation(kMsgNoIpcService), wxEmptyString, wxOK | wxICON_ERROR);
        }
    }

    wxString preset;
    // Queued before the files, so the preset is applied before they open.
    if (parser.Found("p", &preset) && !preset.empty() && calls.loadPreset) {
        const LaunchCalls copy = calls;
        wxTheApp->CallAfter([copy, preset] { copy.loadPreset(preset); });
    }
    // No stop flag here: this expansion always runs to the end.
    const wxArrayString list = ExpandItems(items);
    if (!list.empty() && calls.openFiles) {
        const LaunchCalls copy = calls;
        wxTheApp->CallAfter([copy, list] { copy.openFiles(list, true); });
    }
    return true;
}

// Both resets do nothing on null, so the destructor's second call after OnExit is harmless and
// still ends the server before the `m_Closing` flag it refers to is destroyed.
void SingleInstanceLink::Close() {
    m_IpcServer.reset();
    m_InstanceChecker.reset();
}
