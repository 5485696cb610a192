// Dialog 103 of the control applet: the window over the applet's engine.
// Its controls send their notifications to DovrelDlgProc as commands with
// their control ids; the procedure runs the engine's actions and brings the
// controls up to date with the state the engine keeps (the message list,
// the Running and Stopped buttons, which buttons are enabled).
//
// Everything runs on the GUI thread; the engine's waits block the window
// (with the busy cursor).
#pragma once

#include "corvik.h"

#include <QDialog>

#include <cstdint>
#include <map>

class QListWidget;

// Control ids of dialog 103.
inline constexpr int CVK_OK = 1;
inline constexpr int CVK_CANCEL = 2;
inline constexpr int CVK_STOP = 1000;
inline constexpr int CVK_START = 1001;
inline constexpr int CVK_STATUS = 1002;
inline constexpr int CVK_DUMPDB = 1003;
inline constexpr int CVK_TRACE_OFF = 1004;
inline constexpr int CVK_TRACE = 1005;
inline constexpr int CVK_RELOAD = 1006;
inline constexpr int CVK_QUERYLOG = 1007;
inline constexpr int CVK_STATS = 1008;
inline constexpr int CVK_LIST = 1009;
inline constexpr int CVK_EDITOR = 1010;
inline constexpr int CVK_SERVER = 1011;
inline constexpr int CVK_RESTART = 1012;
inline constexpr int CVK_RUNNING = 1013;
inline constexpr int CVK_STOPPED = 1014;
inline constexpr int CVK_SET_EDITOR = 1015;
inline constexpr int CVK_SET_SERVER = 1016;
inline constexpr int CVK_EDIT_LOG = 1027;
inline constexpr int CVK_NOLOG_BOX = 1028;
inline constexpr int CVK_DISABLE_LOGGING = 1032;
inline constexpr int CVK_ENABLE_LOGGING = 1033;

// Messages of the dialog procedure.
inline constexpr unsigned DLG_DESTROY = 0x0002;
inline constexpr unsigned DLG_INITDIALOG = 0x0110;
inline constexpr unsigned DLG_COMMAND = 0x0111;  // wparam: the control id

// The dialog procedure of dialog 103 (dialog is a DovrelDialog).  1 for a
// message it handled, else 0.
extern "C" intptr_t DovrelDlgProc(void* dialog, unsigned message, uintptr_t wparam, intptr_t lparam);

class DovrelDialog : public QDialog {
public:
    // Builds the window; DLG_INITDIALOG starts it.
    explicit DovrelDialog(QWidget* owner);
    ~DovrelDialog() override;

    corvik_state& state() { return m_state; }
    QWidget* control(int id) const;
    QListWidget* messages() const { return m_list; }

    // What the dialog procedure does for each message.
    void on_init();
    void on_command(int id);
    void on_destroy();

    // The controls from the engine's state.
    void refresh();

protected:
    void reject() override;

private:
    void build();
    void wire();

    corvik_state m_state;
    std::map<int, QWidget*> m_controls;
    QListWidget* m_list = nullptr;
    bool m_in_command = false;
    bool m_destroyed = false;
};

// Runs dialog 103 modally over owner (may be null), with the platform kind
// the control panel took at its first CPL_INIT.
void run_dovrel_dialog(QWidget* owner, bool is_nt);

// The window's caption.
const char* dovrel_caption();
