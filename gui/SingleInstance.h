#pragma once
// The command line and the single-instance link of the application object. A start that finds
// an instance of the same program running under the same user hands its files and folders to it
// over a Unix socket in a private runtime folder and ends; otherwise it stays, and only
// the start that holds the single-instance lock serves that socket.
//
// The application object keeps one SingleInstanceLink and calls, in this order:
//   OnInitCmdLine(parser)   -> link.DescribeCommandLine(parser)
//   OnCmdLineParsed(parser) -> return link.HandleCommandLine(parser, calls)
//   OnInit, when wxApp::OnInit() failed and link.Forwarded(): the files went to the running
//                              instance; end with status 0
//   once closing has begun  -> link.BeginClosing() (any thread)
//   OnExit                  -> link.Close()
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/cmdline.h>
#include <wx/snglinst.h>

#include "ForwardSocket.h"
#include "ModalDialogs.h"

inline constexpr const char* kMsgTooBusy =
    "Sorry, the existing Vantorel Quillmark application may be too busy to respond.\n"
    "Please close any open dialogs and retry.";
inline constexpr const char* kMsgNoIpcService = "Failed to create Vantorel Quillmark IPC service.";

// The deferred calls of a command line; HandleCommandLine and the server queue them with
// CallAfter, so they run on the GUI thread once the event loop runs, in the order queued.
struct LaunchCalls {
    std::function<void(const wxString& presetPath)> loadPreset;                // LoadPresetAtLaunch
    std::function<void(const wxArrayString& paths, bool checkTypes)> openFiles;  // OpenFilesFromCommandLine
};

// Serves a second start's files (forward::ForwardServer, on threads of its own). Never removes a
// socket that an instance answers on, nor anything at its path that is not a socket.
class VantorelServer {
public:
    // Once `closing` is set, forwards get no answer.
    VantorelServer(LaunchCalls calls, const std::atomic<bool>& closing);
    ~VantorelServer();
    bool Create(const std::string& socketPath);

private:
    // On the socket's thread: no answer once the program is closing (the second start then
    // converts its files itself), a refusal while a modal dialog is shown, else an offer.
    forward::Answer Offer() const;
    // Off the socket's thread: expands the folders and queues the files on the GUI thread, unless
    // the server stops first.
    void Take(std::vector<std::string> items, const std::atomic<bool>& stopping);

    LaunchCalls m_Calls;
    const std::atomic<bool>& m_Closing;
    std::unique_ptr<ModalDialogs> m_Modal;
    std::unique_ptr<forward::ForwardServer> m_Server;
};

class SingleInstanceLink {
public:
    SingleInstanceLink();
    ~SingleInstanceLink();

    // "-h"/"--help", "-p"/"--preset PATH", then images or folders; "-" is the only switch character.
    static void DescribeCommandLine(wxCmdLineParser& parser);
    // False: this start ends (its files went to the running instance, or it was refused).
    bool HandleCommandLine(const wxCmdLineParser& parser, const LaunchCalls& calls);
    // The start ended because the running instance took its files: a success.
    bool Forwarded() const { return m_Forwarded; }
    // This instance serves the socket for later starts.
    bool Serving() const { return m_IpcServer != nullptr; }
    // Closing has begun: from now on a second start gets no answer and converts its files itself,
    // never hands them to an instance that is going away. Any thread may call it.
    void BeginClosing() { m_Closing = true; }
    // At exit: the server (and its socket) first, then the lock, so that no new instance's socket
    // is ever removed by this one. An expansion under way is cut short.
    void Close();

    // The folder holding the lock and the socket.
    static std::string RuntimeFolder();
    // The client's time limit in all.
    std::chrono::milliseconds m_ForwardLimit{3000};
    // Start-up messages (no parent window): text, caption, style. Tests replace it.
    std::function<void(const wxString& text, const wxString& caption, long style)> m_ShowMessage;

private:
    std::unique_ptr<wxSingleInstanceChecker> m_InstanceChecker;
    std::unique_ptr<VantorelServer> m_IpcServer;
    std::atomic<bool> m_Closing{false};
    bool m_Forwarded = false;
};
