// Command line and single-instance forwarding over wx IPC on a Unix socket.
#include "SingleInstance.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "FileIntake.h"
#include "ForwardMessage.h"
#include "InstanceSocket.h"

namespace fs = std::filesystem;

namespace {

std::string ToBytes(const wxString& s) {
    const wxCharBuffer buf = s.fn_str();
    return buf.data() ? std::string(buf.data()) : std::string();
}

wxString FromBytes(const std::string& s) { return wxString(s.c_str(), *wxConvFileName); }

wxArrayString ExpandItems(const std::vector<std::string>& items) {
    std::vector<fs::path> paths(items.begin(), items.end());
    wxArrayString list;
    for (const fs::path& p : intake::ExpandCommandLineItems(paths)) list.Add(FromBytes(p.native()));
    return list;
}

// Shuts down this process's sockets connected to `socketPath`, so that a wait on them ends.
void ShutDownSocketsTo(const std::string& socketPath) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
        sockaddr_un peer {};
        socklen_t len = sizeof peer;
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
        if (peer.sun_family != AF_UNIX || len <= offsetof(sockaddr_un, sun_path)) continue;
        const size_t pathLen = strnlen(peer.sun_path, len - offsetof(sockaddr_un, sun_path));
        if (std::string(peer.sun_path, pathLen) == socketPath) shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
    closedir(dir);
}

// Ends the client's waits at a deadline: wx's client waits up to ten minutes for an answer.
class Deadline {
public:
    Deadline(std::string socketPath, std::chrono::steady_clock::time_point when)
        : m_Path(std::move(socketPath)), m_Thread([this, when] { Run(when); }) {}
    ~Deadline() { Stop(); }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Done = true;
        }
        m_Wake.notify_all();
        if (m_Thread.joinable()) m_Thread.join();
    }
    bool Fired() const { return m_Fired.load(); }

private:
    void Run(std::chrono::steady_clock::time_point when) {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (m_Wake.wait_until(lock, when, [this] { return m_Done; })) return;
        m_Fired.store(true);
        ShutDownSocketsTo(m_Path);
    }
    std::string m_Path;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_Done = false;
    std::atomic<bool> m_Fired{false};
    std::thread m_Thread;
};

}  // namespace

// Counts the modal dialogs on screen (message boxes and file dialogs included).
class VantorelServer::ModalCount : public wxModalDialogHook {
public:
    ModalCount() { Register(); }
    ~ModalCount() override { Unregister(); }
    int Enter(wxDialog*) override {
        ++m_Open;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { --m_Open; }
    bool Any() const { return m_Open > 0; }

private:
    int m_Open = 0;
};

VantorelServer::VantorelServer(LaunchCalls calls)
    : m_Calls(std::move(calls)), m_ModalCount(std::make_unique<ModalCount>()) {}

VantorelServer::~VantorelServer() = default;

bool VantorelServer::Create(const wxString& socketPath) {
    // wx's server removes whatever is at its path before it listens there.
    if (!forward::MayCreateServerAt(ToBytes(socketPath))) return false;
    return wxTCPServer::Create(socketPath);
}

wxConnectionBase* VantorelServer::OnAcceptConnection(const wxString& topic) {
    if (topic.Lower() != kForwardTopic) return nullptr;
    if (m_ModalCount->Any()) return nullptr;
    return new VantorelConnection(this);
}

bool VantorelConnection::OnExecute(const wxString&, const void* data, size_t size, wxIPCFormat) {
    if (!m_Server || !m_sock || !forward::PeerIsSameUser(static_cast<int>(m_sock->GetSocket()))) return false;
    bool valid = false;
    const wxArrayString list = ReceivedItemsToPaths(data, size, &valid);
    if (!valid) return false;
    if (!list.empty() && m_Server->Calls().openFiles) {
        const LaunchCalls calls = m_Server->Calls();
        wxTheApp->CallAfter([calls, list] { calls.openFiles(list, true); });
    }
    return true;
}

bool VantorelConnection::SocketFailed() const { return !m_sock || m_sock->Error(); }

wxArrayString ReceivedItemsToPaths(const void* data, size_t size, bool* valid) {
    std::vector<std::string> items;
    const bool ok = data && forward::DecodeForwardMessage(static_cast<const char*>(data), size, items) ==
                                forward::ForwardStatus::kOk;
    if (valid) *valid = ok;
    return ok ? ExpandItems(items) : wxArrayString();
}

ForwardResult ForwardToRunningInstance(const std::string& socketPath, const std::string& message,
                                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // An instance that holds the lock may not listen yet; one that never does leaves the files
    // to this start.
    for (;;) {
        const forward::SocketState state = forward::ProbeSocket(socketPath);
        if (state == forward::SocketState::kLive) break;
        if (state == forward::SocketState::kOther || std::chrono::steady_clock::now() >= deadline)
            return ForwardResult::kNoAnswer;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Deadline guard(socketPath, deadline);
    VantorelClient client;
    std::unique_ptr<wxConnectionBase> connection(
        client.MakeConnection("localhost", FromBytes(socketPath), kForwardTopic));
    if (!connection) {
        guard.Stop();
        if (guard.Fired() || forward::ProbeSocket(socketPath) != forward::SocketState::kLive)
            return ForwardResult::kNoAnswer;
        return ForwardResult::kRefused;
    }
    connection->Execute(message.data(), message.size(), wxIPC_PRIVATE);
    const bool failed = static_cast<VantorelConnection*>(connection.get())->SocketFailed();
    guard.Stop();
    connection->Disconnect();
    return guard.Fired() && failed ? ForwardResult::kNoAnswer : ForwardResult::kForwarded;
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
    const wxString name = wxTheApp->GetAppName() + "-" + wxGetUserId();
    m_InstanceChecker = std::make_unique<wxSingleInstanceChecker>();
    const bool created = folder.empty() ? m_InstanceChecker->Create(name)
                                        : m_InstanceChecker->Create(name, FromBytes(folder));
    const bool another = created && m_InstanceChecker->IsAnotherRunning();

    if (another && !items.empty()) {
        m_InstanceChecker.reset();
        std::string message;
        std::string workingFolder;
        if (char* here = getcwd(nullptr, 0)) {
            workingFolder = here;
            free(here);
        }
        // A "-p" value stays behind: the running instance keeps its own options.
        if (!socketPath.empty() &&
            forward::EncodeForwardMessage(items, workingFolder, message) == forward::ForwardStatus::kOk) {
            switch (ForwardToRunningInstance(socketPath, message, m_ForwardLimit)) {
            case ForwardResult::kForwarded:
                m_Forwarded = true;
                return false;
            case ForwardResult::kRefused:
                m_ShowMessage(wxGetTranslation(kMsgTooBusy), wxGetTranslation("Vantorel Quillmark"), wxOK | wxICON_INFORMATION);
                return false;
            case ForwardResult::kNoAnswer:
                break;
            }
        }
        // Nobody took the files: this start converts them itself, without serving the socket.
    } else if (created && !another) {
        m_IpcServer = std::make_unique<VantorelServer>(calls);
        if (socketPath.empty() || !m_IpcServer->Create(FromBytes(socketPath))) {
            m_IpcServer.reset();
            m_ShowMessage(wxGetTranslation(kMsgNoIpcService), wxEmptyString, wxOK | wxICON_ERROR);
        }
    }

    wxString preset;
    if (parser.Found("p", &preset) && !preset.empty() && calls.loadPreset) {
        const LaunchCalls copy = calls;
        wxTheApp->CallAfter([copy, preset] { copy.loadPreset(preset); });
    }
    const wxArrayString list = ExpandItems(items);
    if (!list.empty() && calls.openFiles) {
        const LaunchCalls copy = calls;
        wxTheApp->CallAfter([copy, list] { copy.openFiles(list, true); });
    }
    return true;
}

void SingleInstanceLink::Close() {
    m_IpcServer.reset();
    m_InstanceChecker.reset();
}
