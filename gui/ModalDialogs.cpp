#include "ModalDialogs.h"

#include <dlfcn.h>

#include <algorithm>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>

namespace {

// A native message box runs GTK's own dialog loop, which only a response ends. GTK's headers are
// not part of the build; the toolkit has the library loaded already.
bool RespondCancel(wxDialog* dialog) {
    using Respond = void (*)(void* gtkDialog, int responseId);
    static const auto respond = reinterpret_cast<Respond>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    constexpr int kGtkResponseCancel = -6;
    if (!respond || !dialog->GetHandle()) return false;
    respond(dialog->GetHandle(), kGtkResponseCancel);
    return true;
}

}  // namespace

ModalDialogs::ModalDialogs() { Register(); }

ModalDialogs::~ModalDialogs() { Unregister(); }

int ModalDialogs::Enter(wxDialog* dialog) {
    if (m_Cancelling) return wxID_CANCEL;
    m_Dialogs.push_back(dialog);
    ++m_Open;
    return wxID_NONE;
}

void ModalDialogs::Exit(wxDialog* dialog) {
    // A dialog refused in Enter (here or by another hook) was never counted.
    const auto it = std::find(m_Dialogs.rbegin(), m_Dialogs.rend(), dialog);
    if (it == m_Dialogs.rend()) return;
    m_Dialogs.erase(std::next(it).base());
    --m_Open;
    // Still inside the dialog's ShowModal: `then` waits for the loop to return.
    if (m_Cancelling && m_Dialogs.empty() && m_Then) wxTheApp->CallAfter(std::exchange(m_Then, nullptr));
}

void ModalDialogs::CancelAll(std::function<void()> then) {
    m_Cancelling = true;
    if (m_Dialogs.empty()) {
        if (then) then();
        return;
    }
    m_Then = std::move(then);
    for (auto it = m_Dialogs.rbegin(); it != m_Dialogs.rend(); ++it) {
        wxDialog* dialog = *it;
        if (dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
        } else if (dynamic_cast<wxMessageDialog*>(dialog)) {
            RespondCancel(dialog);
        }
    }
}
