// A small program with the application object's command line and single-instance link, for the
// two-process tests. QM_PROBE_OUT names a file that receives, one per line, every path the
// instance was asked to open; QM_PROBE_OUT.ready is written once its window shows ("server" or
// "no-server"); QM_PROBE_OUT.stop makes it quit; while QM_PROBE_OUT.modal exists it shows a modal
// dialog; QM_PROBE_OUT.closing makes it begin closing without ending (QM_PROBE_OUT.closing-begun
// says so). Start-up messages go to QM_PROBE_OUT.message. QM_PROBE_FORWARD_MS, when set and not
// empty, replaces the client's time limit (tests that expect an answer give a busy machine more
// time).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "SingleInstance.h"

namespace {

wxString OutPath() { return wxString::FromUTF8(std::getenv("QM_PROBE_OUT") ? std::getenv("QM_PROBE_OUT") : ""); }

void Append(const wxString& path, const wxString& text) {
    wxFFile file(path, "a");
    if (file.IsOpened()) file.Write(text, wxConvUTF8);
}

// Written beside and renamed into place: a reader that sees the file sees all of it.
void Announce(const wxString& path, const wxString& text) {
    const wxString temp = path + ".part";
    {
        wxFFile file(temp, "w");
        if (!file.IsOpened()) return;
        file.Write(text, wxConvUTF8);
    }
    wxRenameFile(temp, path);
}

}  // namespace

class ProbeApp : public wxApp {
public:
    void OnInitCmdLine(wxCmdLineParser& parser) override { SingleInstanceLink::DescribeCommandLine(parser); }
    bool OnCmdLineParsed(wxCmdLineParser& parser) override {
        LaunchCalls calls;
        calls.openFiles = [](const wxArrayString& paths, bool checkTypes) {
            wxString lines;
            for (const wxString& p : paths) lines += (checkTypes ? "" : "!") + p + "\n";
            Append(OutPath(), lines);
        };
        const char* limit = std::getenv("QM_PROBE_FORWARD_MS");
        if (limit && *limit)
            m_Link.m_ForwardLimit = std::chrono::milliseconds(std::strtol(limit, nullptr, 10));
        m_Link.m_ShowMessage = [](const wxString& text, const wxString&, long) {
            Append(OutPath() + ".message", text + "\n");
        };
        return m_Link.HandleCommandLine(parser, calls);
    }
    bool OnInit() override {
        if (!wxApp::OnInit()) {
            if (!m_Link.Forwarded()) return false;
            CallAfter([this] { ExitMainLoop(); });
            return true;
        }
        auto* frame = new wxFrame(nullptr, wxID_ANY, "probe");
        frame->Show();
        Announce(OutPath() + ".ready", m_Link.Serving() ? "server" : "no-server");
        m_Timer.Bind(wxEVT_TIMER, [this, frame](wxTimerEvent&) {
            if (wxFileName::Exists(OutPath() + ".stop")) frame->Destroy();
            if (!m_Closing && wxFileName::Exists(OutPath() + ".closing")) {
                m_Closing = true;
                m_Link.BeginClosing();
                Announce(OutPath() + ".closing-begun", "yes");
            }
            if (!m_InModal && wxFileName::Exists(OutPath() + ".modal")) ShowModalWhileAsked(frame);
        });
        m_Timer.Start(50);
        return true;
    }
    int OnExit() override {
        m_Timer.Stop();
        m_Link.Close();
        return 0;
    }

private:
    void ShowModalWhileAsked(wxFrame* frame) {
        m_InModal = true;
        wxDialog dialog(frame, wxID_ANY, "modal");
        wxTimer poll;
        bool announced = false;
        // Announced from inside the modal loop: by then the dialog counts as open.
        poll.Bind(wxEVT_TIMER, [&dialog, &announced](wxTimerEvent&) {
            if (!announced) {
                announced = true;
                Announce(OutPath() + ".inmodal", "yes");
            }
            if (!wxFileName::Exists(OutPath() + ".modal")) dialog.EndModal(wxID_OK);
        });
        poll.Start(50);
        dialog.ShowModal();
        m_InModal = false;
    }

    SingleInstanceLink m_Link;
    bool m_InModal = false;
    bool m_Closing = false;
    wxTimer m_Timer;
};

wxIMPLEMENT_APP(ProbeApp);
