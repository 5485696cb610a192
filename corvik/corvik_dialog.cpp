// Dialog 103 of the control applet (see corvik_dialog.h).
#include "corvik_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <string>

#ifndef CORVIK_VERSION_TEXT
// Puts a Qt window over the applet's engine. A click or an edit travels from the control through
// DovrelDlgProc to on_command, which runs one engine action and then calls refresh to copy the
// engine's state back to the controls. The engine's messages come the other way, through list
// callbacks that write straight into the list widget. Actions block the GUI thread, so
// m_in_command turns away commands raised while one runs. The dialog must be built, then given
// DLG_INITDIALOG, then executed; m_destroyed lets the clean-up run once.
#define CORVIK_VERSION_TEXT "0"
#endif

namespace {

// Engine callback for a new message; ctx is the list widget the constructor stored in cl_ctx.
// repaint() draws at once, whereas update() would wait for the event loop, which does not run
// while an action sleeps.
void list_added(void* ctx, const char* line)
{
    auto* list = static_cast<QListWidget*>(ctx);
    list->addItem(QString::fromUtf8(line));
    // Each added line is selected, so the newest is always in view.
    list->setCurrentRow(list->count() - 1);
    // The engine may wait next: show the line now.
    list->repaint();
}

// Engine callback for removing the oldest message. takeItem hands over ownership of the item, so
// it must be deleted here; on an empty list it gives null, which delete accepts.
void list_dropped(void* ctx)
{
    auto* list = static_cast<QListWidget*>(ctx);
    delete list->takeItem(0);
}

// Limits the text to max bytes of UTF-8. The fields' own limits count UTF-16 units, so accented
// text can pass them and still be too long for the engine: with max 5, "äbcde" is 6 bytes and
// becomes "äbcd".
std::string cut(const QString& text, size_t max)
{
    std::string s = text.toStdString();
    if (s.size() > max)
        s.resize(max);
    return s;
}

// The busy cursor while the engine works and waits.
struct busy_cursor {
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. The destructor
    // gives that on every way out, and a copy would restore twice, hence the deleted copy
    // operations.
    busy_cursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~busy_cursor() { QApplication::restoreOverrideCursor(); }
    busy_cursor(const busy_cursor&) = delete;
    busy_cursor& operator=(const busy_cursor&) = delete;
};

}  // namespace

const char* dovrel_caption()
{
    // Joined by the compiler, so CORVIK_VERSION_TEXT must be a string literal. The default "0"
    // gives "Domain Name Server V0 (MAILSLOT/WIN95)".
    return "Domain Name Server V" CORVIK_VERSION_TEXT " (MAILSLOT/WIN95)";
}

extern "C" intptr_t DovrelDlgProc(void* dialog, unsigned message, uintptr_t wparam, intptr_t lparam)
{
    // The pointer must have been a DovrelDialog* when it was turned into void*; a QWidget* or
    // QDialog* passed here would not be converted correctly.
    auto* d = static_cast<DovrelDialog*>(dialog);
    switch (message) {
    case DLG_INITDIALOG:
        // A negative lparam keeps the platform that corvik_init left in the state; 0 or more
        // replaces it, before on_init starts the engine.
        if (lparam >= 0)
            d->state().is_nt = lparam != 0;
        d->on_init();
        return 1;
    case DLG_COMMAND:
        d->on_command(int(wparam));
        return 1;
    case DLG_DESTROY:
        d->on_destroy();
        return 1;
    default:
        return 0;
    }
}

DovrelDialog::DovrelDialog(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(dovrel_caption());
    setModal(true);
    // build() has to precede wire(), which walks m_controls, and the storing of m_list as the
    // callback context below.
    build();
    wire();
    // The platform and directories first, so DLG_INITDIALOG may set is_nt.
    corvik_init(&m_state);
    m_state.list.cl_on_add = list_added;
    m_state.list.cl_on_drop = list_dropped;
    m_state.list.cl_ctx = m_list;
}

DovrelDialog::~DovrelDialog()
{
    // Does nothing if DLG_DESTROY has already been handled. The callbacks are then unhooked
    // because the list widget is a child, deleted later by the base class destructor.
    on_destroy();
    m_state.list.cl_on_add = nullptr;
    m_state.list.cl_on_drop = nullptr;
}

void DovrelDialog::build()
{
    auto button = [this](int id, const char* text) {
        auto* b = new QPushButton(text);
        // Buttons in a QDialog are auto-default otherwise, and Enter in a text field could then
        // press one of the server commands.
        b->setAutoDefault(false);
        m_controls[id] = b;
        return b;
    };
    auto* commands = new QGridLayout;
    commands->addWidget(button(CVK_START, "Start Server"), 0, 0);
    commands->addWidget(button(CVK_STOP, "Stop Server"), 0, 1);
    commands->addWidget(button(CVK_RESTART, "Restart Server"), 0, 2);
    commands->addWidget(button(CVK_RELOAD, "Reload Database"), 1, 0);
    commands->addWidget(button(CVK_STATUS, "Server Status"), 1, 1);
    commands->addWidget(button(CVK_DUMPDB, "Dump Database"), 1, 2);
    commands->addWidget(button(CVK_STATS, "Dump Statistics"), 2, 0);
    commands->addWidget(button(CVK_QUERYLOG, "Toggle QueryLog"), 2, 1);
    commands->addWidget(button(CVK_TRACE, "Increment Trace"), 2, 2);
    commands->addWidget(button(CVK_TRACE_OFF, "Trace Off"), 3, 0);
    commands->addWidget(button(CVK_DISABLE_LOGGING, "Disable Logging"), 3, 1);
    commands->addWidget(button(CVK_ENABLE_LOGGING, "Enable Logging"), 3, 2);
    commands->addWidget(button(CVK_EDIT_LOG, "Edit Log"), 4, 0);

    auto* nolog = new QCheckBox("Disable Info. Message Logging (Registry Setting)?");
    m_controls[CVK_NOLOG_BOX] = nolog;

    auto* running = new QRadioButton("Running");
    auto* stopped = new QRadioButton("Stopped");
    // Both radio buttons get the same parent, so Qt makes them exclusive. They serve as a display:
    // refresh() sets them back from the engine's state after a click.
    m_controls[CVK_RUNNING] = running;
    m_controls[CVK_STOPPED] = stopped;
    auto* state = new QHBoxLayout;
    state->addWidget(new QLabel("The DNS Server is currently:"));
    state->addWidget(running);
    state->addWidget(stopped);
    state->addStretch();

    auto* editor = new QLineEdit;
    // Leaves one place for the final zero byte in the engine's buffer.
    editor->setMaxLength(int(CORVIK_EDITOR_MAX) - 1);
    auto* server = new QLineEdit;
    server->setMaxLength(int(CORVIK_SERVER_MAX) - 1);
    m_controls[CVK_EDITOR] = editor;
    m_controls[CVK_SERVER] = server;
    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel("Editor:"), 0, 0);
    fields->addWidget(editor, 0, 1);
    fields->addWidget(button(CVK_SET_EDITOR, "Set"), 0, 2);
    fields->addWidget(new QLabel("Server:"), 1, 0);
    fields->addWidget(server, 1, 1);
    fields->addWidget(button(CVK_SET_SERVER, "Set"), 1, 2);

    m_list = new QListWidget;
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMinimumSize(460, 220);
    m_controls[CVK_LIST] = m_list;

    auto* ok = button(CVK_OK, "OK");
    // The one default button, so Enter in a text field closes the dialog.
    ok->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(ok);

    // Installing the layout on the dialog and adding the others to it makes the dialog the parent,
    // and so the owner, of the widgets created above without one.
    auto* box = new QVBoxLayout(this);
    box->addLayout(commands);
    box->addWidget(nolog);
    box->addLayout(state);
    box->addLayout(fields);
    box->addWidget(m_list, 1);
    box->addLayout(bottom);
}

// Every notification a control sends goes to the dialog procedure.
void DovrelDialog::wire()
{
    for (auto& [id, w] : m_controls) {
        // Copied so that the lambda holds the id by value and does not refer to the loop's
        // binding.
        const uintptr_t cid = uintptr_t(id);
        auto send = [this, cid] { (void)DovrelDlgProc(this, DLG_COMMAND, cid, 0); };
        // clicked and textEdited fire for the user's actions, not for setChecked or setText, so
        // refresh() and on_init() raise no commands. Check boxes and radio buttons are also
        // QAbstractButtons and are wired here.
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            connect(b, &QAbstractButton::clicked, this, send);
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            connect(e, &QLineEdit::textEdited, this, send);
    }
    // The list is neither a button nor a line edit, so the loop passes it over.
    connect(m_list, &QListWidget::itemClicked, this, [this] { (void)DovrelDlgProc(this, DLG_COMMAND, CVK_LIST, 0); });
}

// Returns null for an id that build() did not register. Callers that use the result unchecked rely
// on build() having registered theirs.
QWidget* DovrelDialog::control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void DovrelDialog::refresh()
{
    const corvik_buttons& b = m_state.buttons;
    control(CVK_START)->setEnabled(b.cb_start);
    control(CVK_STOP)->setEnabled(b.cb_stop);
    control(CVK_RESTART)->setEnabled(b.cb_restart);
    control(CVK_EDIT_LOG)->setEnabled(b.cb_edit_log);
    control(CVK_NOLOG_BOX)->setEnabled(b.cb_nolog_box);
    // Qt will not uncheck the checked button of an exclusive pair, so the second call does the
    // work when the server has stopped: the first is ignored, and checking Stopped clears Running.
    static_cast<QRadioButton*>(control(CVK_RUNNING))->setChecked(m_state.running);
    static_cast<QRadioButton*>(control(CVK_STOPPED))->setChecked(!m_state.running);
}

void DovrelDialog::on_init()
{
    busy_cursor busy;
    // Blocks commands and Escape until the engine has started and the fields are filled.
    m_in_command = true;
    corvik_dialog_start(&m_state);
    if (m_state.settings_error[0] != '\0')
        corvik_show(&m_state, "%s", m_state.settings_error);
    static_cast<QLineEdit*>(control(CVK_EDITOR))->setText(QString::fromUtf8(m_state.editor));
    static_cast<QLineEdit*>(control(CVK_SERVER))->setText(QString::fromUtf8(m_state.server_text));
    auto* nolog = static_cast<QCheckBox*>(control(CVK_NOLOG_BOX));
    // Ticked only if the engine also enables the box; with nolog set but cb_nolog_box off it stays
    // clear.
    nolog->setChecked(m_state.buttons.cb_nolog_box && m_state.nolog);
    refresh();
    m_in_command = false;
}

void DovrelDialog::on_command(int id)
{
    if (m_in_command || m_destroyed)
        return;  // a notification raised while a command runs
    m_in_command = true;
    corvik_state* s = &m_state;
    {
        busy_cursor busy;
        switch (id) {
        case CVK_START:
            (void)corvik_start_server(s);
            break;
        case CVK_STOP:
            (void)corvik_stop_server(s);
            break;
        case CVK_RESTART:
            (void)corvik_restart_server(s);
            break;
        case CVK_RELOAD:
            (void)corvik_reload_database(s);
            break;
        case CVK_STATUS:
            (void)corvik_server_status(s);
            break;
        case CVK_DUMPDB:
            (void)corvik_dump_database(s);
            break;
        case CVK_STATS:
            (void)corvik_dump_statistics(s);
            break;
        case CVK_TRACE:
            (void)corvik_increment_trace(s);
            break;
        case CVK_TRACE_OFF:
            (void)corvik_trace_off(s);
            break;
        case CVK_QUERYLOG:
            (void)corvik_toggle_querylog(s);
            break;
        case CVK_DISABLE_LOGGING:
            (void)corvik_disable_logging(s);
            break;
        case CVK_ENABLE_LOGGING:
            (void)corvik_enable_logging(s);
            break;
        case CVK_NOLOG_BOX:
            (void)corvik_logging_checkbox(s, static_cast<QCheckBox*>(control(CVK_NOLOG_BOX))->isChecked());
            break;
        case CVK_EDIT_LOG:
            (void)corvik_edit_log(s);
            break;
        case CVK_SET_EDITOR:
            (void)corvik_set_editor(
                s, cut(static_cast<QLineEdit*>(control(CVK_EDITOR))->text(), CORVIK_EDITOR_MAX - 1).c_str());
            break;
        case CVK_SET_SERVER: {
            auto* field = static_cast<QLineEdit*>(control(CVK_SERVER));
            if (corvik_set_server(s, cut(field->text(), CORVIK_SERVER_MAX - 1).c_str(), true) == 0) {
                if (s->use_local_name)
                    field->clear();
                corvik_show(s, "Ready for Request");
            }
            break;
        }
        case CVK_OK:
        case CVK_CANCEL:
            corvik_close_exchange(s);
            accept();
            break;
        default:
            // Any other notification repeats the state display.
            corvik_show_state(s, s->running);
            break;
        }
    }
    refresh();
    m_in_command = false;
}

// Runs once, whether DLG_DESTROY or the destructor comes first. The flag is set before the
// exchange is closed.
void DovrelDialog::on_destroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    corvik_close_exchange(&m_state);
}

// Escape and the window's close button are Cancel.
void DovrelDialog::reject()
{
    // While an action runs the request to close is dropped, not kept for later.
    if (!m_in_command)
        (void)DovrelDlgProc(this, DLG_COMMAND, CVK_CANCEL, 0);
}

void run_dovrel_dialog(QWidget* owner, bool is_nt)
{
    // The dialog lives on the stack for the whole call. Start-up finishes before exec() shows the
    // window, and DLG_DESTROY follows once exec() returns.
    DovrelDialog d(owner);
    (void)DovrelDlgProc(&d, DLG_INITDIALOG, 0, is_nt ? 1 : 0);
    d.exec();
    (void)DovrelDlgProc(&d, DLG_DESTROY, 0, 0);
}
