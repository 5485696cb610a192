// The dialog front end of pellorgui (see dialog.h).
#include "dialog.h"

#include "pellor.h"

#include "resolver/res.h"
#include "resolver/wire.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSocketNotifier>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <cctype>
#include <cstddef>
#include <string>
#include <unistd.h>

#ifndef PELLOR_VERSION_TEXT
// Shown in the About box; a build can define its own text.
#define PELLOR_VERSION_TEXT "pellorgui"
#endif

// State that must outlive a window. Hide and Enlarge destroy one PellorDialog and build another,
// so texts, history, positions and the capture file are kept here and not in the widgets.
dialog_state dialog;

namespace {

// These mnemonics are sent to ApplySetting as "ty=..." and looked up in type_syms by entry_for, so
// an entry has to be spelled as that table spells it.
constexpr const char* TYPE_LIST[] = {"A", "AAAA", "ANY", "CNAME", "HINFO", "MX", "PX",
                                     "NS", "PTR", "SOA", "TXT", "WKS", "SRV", "NAPTR"};
// Used like TYPE_LIST, with "cl=..." and class_syms.
constexpr const char* CLASS_LIST[] = {"IN", "ANY", "HESIOD", "CHAOS"};

// The figure is written out in the text, apart from DIALOG_COPY_LINES_MAX, so a change to one
// calls for a change to the other. Through add_to_list this becomes four rows: two empty, the
// message, one empty.
constexpr const char* COPY_TOO_MANY = "\n\nCan only copy a maximum of 5000 lines to the Clipboard!\n\n";

// The newest window: where the engine's hooks deliver.
PellorDialog* current_window = nullptr;

// A plain function the engine can hold as a pointer; text arriving while no window exists is
// dropped.
void list_hook(const char* text)
{
    if (current_window != nullptr)
        current_window->add_to_list(text);
}

void history_hook(const char* name)
{
    if (current_window != nullptr)
        current_window->add_server_to_history(name);
}

// max counts UTF-8 bytes, not characters, so text outside ASCII reaches the limit sooner.
std::string cut(const QString& text, int max)
{
    std::string s = text.toStdString();
    if (s.size() > size_t(max))
        s.resize(size_t(max));
    return s;
}

// Ten digits can still exceed an int, as 9999999999 does; field_number turns such a value into 0.
// The validator is a child of the field and is deleted with it.
QLineEdit* number_field()
{
    auto* e = new QLineEdit;
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    e->setMaxLength(10);
    e->setMaximumWidth(90);
    return e;
}

QComboBox* drop_down(const char* const* items, size_t n)
{
    auto* c = new QComboBox;
    for (size_t i = 0; i < n; ++i)
        c->addItem(items[i]);
    return c;
}

// The list entry whose mnemonic names the same value as the setting, so
// the box shows the setting even when the start-up file changed it; the
// setting's own mnemonic when no entry has it.
std::string entry_for(const char* const* items, size_t n, const sym_entry* table, int value, const char* name)
{
    // ok must be tested as well as the value, since the value returned for an unknown mnemonic
    // could equal the setting.
    for (size_t i = 0; i < n; ++i) {
        int ok = 0;
        if (sym_from_text(table, items[i], &ok) == value && ok)
            return items[i];
    }
    return name;
}

// A text without an entry gives index -1, which leaves the box with nothing selected. c may be
// null because the small window has no class or root box.
void select_text(QComboBox* c, const std::string& text)
{
    if (c != nullptr)
        c->setCurrentIndex(c->findText(QString::fromStdString(text), Qt::MatchFixedString | Qt::MatchCaseSensitive));
}

// SIGTERM, SIGINT and SIGHUP end the dialog as Done does, so the capture
// file is removed.
int signal_pipe[2] = {-1, -1};

// Runs in signal context, where little beyond write() is allowed, so it only puts a byte in the
// pipe; the notifier in pellor_run_dialog does the work from the event loop. errno is restored
// because the interrupted code may be about to read it.
void on_signal(int)
{
    const int saved = errno;
    const char b = 1;
    (void)!::write(signal_pipe[1], &b, 1);
    errno = saved;
}

}  // namespace

// ---- the result list ---------------------------------------------------------

int result_list_model::rowCount(const QModelIndex& parent) const
{
    // A row has no children, so a valid parent has none to count; this keeps the model a flat
    // list.
    return parent.isValid() ? 0 : int(m_lines.size());
}

// Serves the text and one size shared by all rows. The size has to be the same for each row
// because the view is set to uniform item sizes.
QVariant result_list_model::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= m_lines.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_lines[size_t(index.row())];
    if (role == Qt::SizeHintRole)
        return m_item_size;
    return {};
}

// Moves the strings out of *lines, so the caller must not use their text afterwards.
void result_list_model::append(std::vector<QString>* lines)
{
    if (lines->empty())
        return;
    // The range given to beginInsertRows includes its last row: with 10 rows present and 3 new
    // ones it is 10 to 12. An empty batch would give a last row before the first, hence the early
    // return.
    const int first = int(m_lines.size());
    beginInsertRows(QModelIndex(), first, first + int(lines->size()) - 1);
    for (QString& s : *lines)
        m_lines.push_back(std::move(s));
    endInsertRows();
}

// The reserve keeps the following appends from moving the whole list until DIALOG_RESERVE_LINES
// rows are in it.
void result_list_model::clear()
{
    beginResetModel();
    m_lines.clear();
    m_lines.reserve(DIALOG_RESERVE_LINES);
    endResetModel();
}

void result_list_model::set_item_size(QSize size)
{
    m_item_size = size;
    // With no rows the last index would be invalid, so there is nothing to announce; the size is
    // still kept for rows added later.
    if (!m_lines.empty())
        emit dataChanged(index(0), index(int(m_lines.size()) - 1), {Qt::SizeHintRole});
}

// ---- building the windows ---------------------------------------------------------

PellorDialog::PellorDialog() : m_small(dialog.small_layout)
{
    // A fixed-width font keeps the columns of the engine's reports lined up.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(m_small ? 8 : 9);
    setFont(fixed);
    setWindowTitle(m_small ? "Gui - Pellor " : "Gui - Pellor");
    setModal(true);

    m_model = new result_list_model;
    m_model->setParent(this);
    m_results = new QListView;
    m_results->setModel(m_model);
    m_results->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view take one row's size for all of them, which keeps long lists quick. The price
    // is that the model must track the widest line itself, or the horizontal scroll bar would stop
    // short.
    m_results->setUniformItemSizes(true);
    m_results->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_controls[IDC_RESULTS] = m_results;

    // The layout has to be built first, since wire() walks the m_controls it fills. current_window
    // comes last, so that a hook cannot reach a window whose controls are not there yet.
    if (m_small)
        build_small();
    else
        build_full();
    wire();
    current_window = this;
}

PellorDialog::~PellorDialog()
{
    // Cleared only if it still points here, so that destroying an older window cannot cut off a
    // newer one.
    if (current_window == this)
        current_window = nullptr;
}

void PellorDialog::build_full()
{
    auto* server = new QComboBox;
    server->setEditable(true);
    // The box's own insertion is off because add_server_to_history and fill_server_box decide what
    // the list holds.
    server->setInsertPolicy(QComboBox::NoInsert);
    server->setMinimumWidth(260);
    // This assignment replaces the whole map, so m_results is entered again. The widgets are made
    // without a parent and get one when their layout is attached to the window below; a control
    // added here must also be put in a layout.
    m_controls = {
        {IDC_DONE, new QPushButton("Done")},
        {IDC_DEBUG, new QCheckBox("Debug")},
        {IDC_D2, new QCheckBox("(D2) - Extra Debug")},
        {IDC_IGNORE_TC, new QCheckBox("Ignore Trunc. Errors")},
        {IDC_RECURSIVE, new QCheckBox("Recursive")},
        {IDC_VC, new QCheckBox("Virtual Circuit")},
        {IDC_TIMEOUT, number_field()},
        {IDC_DOMAIN, new QLineEdit},
        {IDC_RETRIES, number_field()},
        {IDC_PORT, number_field()},
        {IDC_SERVER, server},
        {IDC_QUERY, new QPushButton("Query")},
        {IDC_QUERY_LINE, new QLineEdit},
        {IDC_TYPE, drop_down(TYPE_LIST, std::size(TYPE_LIST))},
        {IDC_CLASS, drop_down(CLASS_LIST, std::size(CLASS_LIST))},
        {IDC_ROOT, new QComboBox},
        {IDC_RESULTS, m_results},
        {IDC_HELP, new QPushButton("Help")},
        {IDC_SETTINGS, new QPushButton("Show Settings")},
        {IDC_LSERVER, new QCheckBox("LSERVER")},
        {IDC_ABOUT, new QPushButton("About")},
        {IDC_CLEAR, new QPushButton("Clear")},
        {IDC_HIDE, new QPushButton("Hide")},
        {IDC_COPY, new QPushButton("Copy")},
    };
    auto* root = static_cast<QComboBox*>(m_controls[IDC_ROOT]);
    // root_server_list ends with a null pointer, not a count.
    for (const char* const* p = root_server_list; *p != nullptr; ++p)
        root->addItem(*p);

    // A grid of seven columns: the text fields span columns 1 to 3, and column 2 takes the spare
    // width, so those fields grow with the window while the boxes on the right keep their size.
    auto* top = new QGridLayout;
    auto label = [](const char* text) { return new QLabel(text); };
    top->addWidget(label("Query"), 0, 0);
    top->addWidget(m_controls[IDC_QUERY_LINE], 0, 1, 1, 3);
    top->addWidget(m_controls[IDC_QUERY], 0, 4);
    top->addWidget(label("Query Type"), 0, 5);
    top->addWidget(m_controls[IDC_TYPE], 0, 6);
    top->addWidget(label("Name Server"), 1, 0);
    top->addWidget(m_controls[IDC_SERVER], 1, 1, 1, 3);
    top->addWidget(m_controls[IDC_LSERVER], 1, 4);
    top->addWidget(label("Class"), 1, 5);
    top->addWidget(m_controls[IDC_CLASS], 1, 6);
    top->addWidget(label("Domain"), 2, 0);
    top->addWidget(m_controls[IDC_DOMAIN], 2, 1, 1, 3);
    top->addWidget(label("Root Server"), 2, 5);
    top->addWidget(m_controls[IDC_ROOT], 2, 6);
    auto* numbers = new QHBoxLayout;
    numbers->addWidget(label("Time Out"));
    numbers->addWidget(m_controls[IDC_TIMEOUT]);
    numbers->addSpacing(12);
    numbers->addWidget(label("Retries"));
    numbers->addWidget(m_controls[IDC_RETRIES]);
    numbers->addSpacing(12);
    numbers->addWidget(label("Port"));
    numbers->addWidget(m_controls[IDC_PORT]);
    numbers->addStretch();
    top->addLayout(numbers, 3, 0, 1, 7);
    top->setColumnStretch(2, 1);

    auto* checks = new QHBoxLayout;
    for (int id : {IDC_DEBUG, IDC_D2, IDC_IGNORE_TC, IDC_RECURSIVE, IDC_VC})
        checks->addWidget(m_controls[id]);
    checks->addStretch();

    auto* buttons = new QHBoxLayout;
    for (int id : {IDC_SETTINGS, IDC_HELP, IDC_CLEAR, IDC_COPY, IDC_HIDE, IDC_ABOUT})
        buttons->addWidget(m_controls[id]);
    buttons->addStretch();
    buttons->addWidget(m_controls[IDC_DONE]);

    auto* box = new QVBoxLayout(this);
    box->addLayout(top);
    box->addLayout(checks);
    // The stretch of 1 gives all spare height to the result list.
    box->addWidget(m_results, 1);
    box->addLayout(buttons);
    m_results->setMinimumSize(720, 320);
}

void PellorDialog::build_small()
{
    auto* server = new QComboBox;
    server->setEditable(true);
    server->setInsertPolicy(QComboBox::NoInsert);
    server->setMinimumWidth(200);
    // Leaves out the option check boxes, the number fields, domain, class and root. Code shared by
    // both layouts must therefore go through control() and its helpers, which cope with an id that
    // is not in the map.
    m_controls = {
        {IDC_QUERY, new QPushButton("Query")},
        {IDC_ABOUT, new QPushButton("About")},
        {IDC_CLEAR, new QPushButton("Clear")},
        {IDC_ENLARGE, new QPushButton("Enlarge")},
        {IDC_DONE, new QPushButton("Done")},
        {IDC_HELP, new QPushButton("Help")},
        {IDC_SETTINGS, new QPushButton("Show Settings")},
        {IDC_COPY, new QPushButton("Copy")},
        {IDC_QUERY_LINE, new QLineEdit},
        {IDC_RESULTS, m_results},
        {IDC_TYPE, drop_down(TYPE_LIST, std::size(TYPE_LIST))},
        {IDC_LSERVER, new QCheckBox("LSERVER")},
        {IDC_SERVER, server},
    };
    auto* top = new QGridLayout;
    top->addWidget(new QLabel("Query"), 0, 0);
    top->addWidget(m_controls[IDC_QUERY_LINE], 0, 1, 1, 3);
    top->addWidget(m_controls[IDC_QUERY], 0, 4);
    top->addWidget(new QLabel("Name Server"), 1, 0);
    top->addWidget(m_controls[IDC_SERVER], 1, 1);
    top->addWidget(m_controls[IDC_LSERVER], 1, 2);
    top->addWidget(new QLabel("Query Type"), 1, 3);
    top->addWidget(m_controls[IDC_TYPE], 1, 4);
    top->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    for (int id : {IDC_SETTINGS, IDC_HELP, IDC_CLEAR, IDC_COPY, IDC_ENLARGE, IDC_ABOUT})
        buttons->addWidget(m_controls[id]);
    buttons->addStretch();
    buttons->addWidget(m_controls[IDC_DONE]);

    auto* box = new QVBoxLayout(this);
    box->addLayout(top);
    box->addWidget(m_results, 1);
    box->addLayout(buttons);
    m_results->setMinimumSize(480, 200);
}

// Every notification a control sends is a command with its id.
void PellorDialog::wire()
{
    // The signals chosen here (clicked, textEdited, activated) come from the user's actions and
    // not from setChecked, setText or setCurrentIndex, so filling the controls in start() triggers
    // no commands.
    for (auto& [id, w] : m_controls) {
        // A copy of the structured binding, so that each lambda can capture its own id by value.
        const int cid = id;
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            // Push buttons in a QDialog are auto-default otherwise, and Enter would press one of
            // them; keyPressEvent decides what Enter does here.
            b->setAutoDefault(false);
            connect(b, &QPushButton::clicked, this, [this, cid] { command(cid); });
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
            connect(c, &QCheckBox::clicked, this, [this, cid] { command(cid); });
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            connect(e, &QLineEdit::textEdited, this, [this, cid] { command(cid); });
        } else if (auto* box = qobject_cast<QComboBox*>(w)) {
            connect(box, &QComboBox::activated, this, [this, cid] { command(cid); });
            // Only an editable box, here the server box, has a line edit; typing in it does not
            // raise activated, so it needs its own connection.
            if (box->lineEdit() != nullptr)
                connect(box->lineEdit(), &QLineEdit::textEdited, this, [this, cid] { command(cid); });
        }
    }
    // command() has no case for this id, but a click in the list still commits a pending server or
    // domain on the way in.
    connect(m_results, &QListView::clicked, this, [this] { command(IDC_RESULTS); });
}

// Null when the current layout has no such control.
QWidget* PellorDialog::control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// Empty both for an empty field and for an id that is missing or has no text, so callers need no
// separate check.
std::string PellorDialog::field_text(int id) const
{
    QWidget* w = control(id);
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return cut(e->text(), DIALOG_TEXT_MAX);
    if (auto* c = qobject_cast<QComboBox*>(w))
        return cut(c->currentText(), DIALOG_TEXT_MAX);
    return {};
}

// The field's number; 0 when it holds none (or one too large).
int PellorDialog::field_number(int id) const
{
    const std::string t = field_text(id);
    if (t.empty())
        return 0;
    // strtol reports overflow only through errno, which it never resets to zero itself. The test
    // on *end refuses trailing characters, and the INT_MAX test catches what fits a long but not
    // an int.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 0 || v > INT_MAX)
        return 0;
    return int(v);
}

// A box the layout lacks reads as off.
bool PellorDialog::checked(int id) const
{
    auto* c = qobject_cast<QCheckBox*>(control(id));
    return c != nullptr && c->isChecked();
}

void PellorDialog::set_checked(int id, bool on)
{
    if (auto* c = qobject_cast<QCheckBox*>(control(id)))
        c->setChecked(on);
}

// Override cursors stack, so a second one is not pushed while one is showing.
void PellorDialog::busy()
{
    if (QApplication::overrideCursor() == nullptr)
        QApplication::setOverrideCursor(Qt::BusyCursor);
}

// Back to the arrow: every busy cursor this window set.
static void arrow()
{
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();
}

// ---- dialog start -----------------------------------------------------------------

void PellorDialog::fill_server_box()
{
    // The first item is the current server, the rest is the history from oldest to newest.
    // Whatever was typed in the box is replaced by dialog.server_text, so callers store the typed
    // text there first.
    auto* box = static_cast<QComboBox*>(control(IDC_SERVER));
    box->clear();
    box->addItem(QString::fromStdString(dialog.server_text));
    for (const std::string& name : dialog.server_history)
        box->addItem(QString::fromStdString(name));
    box->setCurrentIndex(0);
    box->setEditText(QString::fromStdString(dialog.server_text));
}

void PellorDialog::fill_lists()
{
    // Clearing the model here is why start() must also zero the line counters after this call.
    m_model->clear();
    const QFontMetrics fm(m_results->font());
    m_model->set_item_size(QSize(0, fm.lineSpacing()));
    // Only a first opening derives the texts from the engine's settings; after Hide or Enlarge the
    // user's last choice is kept in dialog. This reads reopening, so start() resets that flag
    // afterwards.
    if (!dialog.reopening) {
        dialog.type_text = entry_for(TYPE_LIST, std::size(TYPE_LIST), type_syms, query_type, type_name(query_type));
        dialog.class_text =
            entry_for(CLASS_LIST, std::size(CLASS_LIST), class_syms, query_class, class_name(query_class));
    }
    select_text(qobject_cast<QComboBox*>(control(IDC_TYPE)), dialog.type_text);
    select_text(qobject_cast<QComboBox*>(control(IDC_CLASS)), dialog.class_text);
    select_text(qobject_cast<QComboBox*>(control(IDC_ROOT)), root_server_name);
}

void PellorDialog::start()
{
    // The window needs its final size before the centring below uses width() and height().
    adjustSize();
    if (!dialog.reopening) {
        dialog.server_text = default_server_name;
        dialog.server_history.clear();
        dialog.lserver = false;
        dialog.small_position_set = false;
        dialog.domain_text = resolver.default_domain;
    }
    // A reopened full window has a stored position, because only Hide leads away from it and Hide
    // records one. The small window has none until its first Enlarge, so it is centred the first
    // time.
    if (!dialog.reopening || (m_small && !dialog.small_position_set)) {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        move(screen.center() - QPoint(width() / 2, height() / 2));
    } else {
        move(m_small ? dialog.small_position : dialog.full_position);
    }
    fill_server_box();
    auto set_text = [this](int id, const QString& text) {
        if (auto* e = qobject_cast<QLineEdit*>(control(id)))
            e->setText(text);
    };
    // Controls the small layout lacks are skipped by set_text and set_checked, so one sequence
    // serves both windows.
    set_text(IDC_DOMAIN, resolver.default_domain);
    set_text(IDC_PORT, QString::number(server_port));
    set_text(IDC_RETRIES, QString::number(resolver.retry_count));
    set_text(IDC_TIMEOUT, QString::number(resolver.retrans_time));
    // The check boxes show the settings in force.
    set_checked(IDC_LSERVER, dialog.lserver);
    set_checked(IDC_VC, (resolver.options & RES_OPT_USEVC) != 0);
    set_checked(IDC_DEBUG, (resolver.options & RES_OPT_DEBUG) != 0);
    set_checked(IDC_RECURSIVE, (resolver.options & RES_OPT_RECURSE) != 0);
    set_checked(IDC_D2, (resolver.options & PELLOR_OPT_DEBUG2) != 0);
    set_checked(IDC_IGNORE_TC, (resolver.options & RES_OPT_IGNTC) != 0);
    fill_lists();

    // Reset only now, as the position code and fill_lists() above still needed it.
    dialog.reopening = false;
    dialog.line_count = 0;
    dialog.first_new_line = 0;
    dialog.widest_line = 0;
    dialog.pending_server = dialog.pending_domain = dialog.pending_query = false;
    // Output left from before this window would otherwise show up with the first command.
    capture_clear(&dialog.capture);
}

// ---- the list -------------------------------------------------------------------------

void PellorDialog::add_to_list(const char* text)
{
    add_to_list(text, std::strlen(text));
}

// Turns raw output into rows: a newline ends a row, a tab becomes five spaces wherever it stands
// ("a\tb" has five between the letters), a carriage return becomes one space, and NUL bytes are
// dropped. Each call starts a new row, so text split over two calls is not joined.
void PellorDialog::add_to_list(const char* text, size_t len)
{
    const QFontMetrics fm(m_results->font());
    const int old_widest = dialog.widest_line;
    std::vector<QString> lines;
    char line[DIALOG_LINE_MAX];
    size_t n = 0;
    // Characters past DIALOG_LINE_MAX - 1 bytes are dropped until the next newline; the row is
    // cut, not wrapped.
    auto put = [&](char c) {
        if (n < sizeof line - 1)
            line[n++] = c;
    };
    // Each finished row also raises widest_line and line_count, which must stay in step with the
    // model: line_count is the index the next row will get. The extra average character leaves a
    // little room at the right edge.
    auto finish = [&] {
        QString s = QString::fromUtf8(line, qsizetype(n));
        dialog.widest_line = std::max(dialog.widest_line, fm.horizontalAdvance(s) + fm.averageCharWidth());
        lines.push_back(std::move(s));
        ++dialog.line_count;
        n = 0;
    };
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        if (c == '\n') {
            finish();
        } else if (c == '\t') {
            for (int k = 0; k < 5; ++k)
                put(' ');
        } else if (c == '\r') {
            put(' ');
        } else if (c != '\0') {
            put(c);
        }
    }
    // Text after the last newline still becomes a row: "ab\ncd" gives two, and so does "ab\ncd\n".
    if (n > 0)
        finish();
    m_model->append(&lines);
    // The shared row size is announced again only when a wider line arrived, as that touches every
    // row.
    if (dialog.widest_line != old_widest)
        m_model->set_item_size(QSize(dialog.widest_line, fm.lineSpacing()));
    // Lays out the new rows at once, so that a caller can scroll to them straight afterwards.
    m_results->doItemsLayout();
}

// Ends each command that writes to result_stream: moves the captured text into the list, adds the
// separator even if there was no text, and restores the cursor. The length is passed along, so a
// NUL in the output does not cut it short.
void PellorDialog::flush_capture()
{
    const std::string text = capture_take(&dialog.capture);
    add_to_list(text.data(), text.size());
    add_to_list(DIALOG_SEPARATOR);
    arrow();
}

void PellorDialog::scroll_to_first_new()
{
    // Callers set first_new_line to line_count before adding anything, so it names the first row
    // of the latest command. The test covers a command that added no rows.
    if (dialog.first_new_line < m_model->rowCount())
        m_results->scrollTo(m_model->index(dialog.first_new_line), QAbstractItemView::PositionAtTop);
}

void PellorDialog::add_server_to_history(const char* name)
{
    auto* box = static_cast<QComboBox*>(control(IDC_SERVER));
    const QString n = QString::fromUtf8(name);
    // The match is by prefix and ignores case: with "ns1.example.com" in the box, "NS1" is not
    // added again, while the longer name is still added after the shorter one. The box is refilled
    // either way to show the current server text.
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).startsWith(n, Qt::CaseInsensitive))
            return fill_server_box();
    std::string entry = name;
    if (entry.size() > size_t(DIALOG_HISTORY_NAME_MAX))
        entry.resize(size_t(DIALOG_HISTORY_NAME_MAX));
    // Beyond its ten names the history forgets the oldest.
    if (dialog.server_history.size() >= size_t(DIALOG_HISTORY_MAX))
        dialog.server_history.erase(dialog.server_history.begin());
    dialog.server_history.push_back(entry);
    fill_server_box();
}

// ---- commands ---------------------------------------------------------------------------

void PellorDialog::commit_server()
{
    // Taken before any output, so that scroll_to_first_new() can bring the start of this command's
    // rows to the top.
    dialog.first_new_line = dialog.line_count;
    // Cleared before the work and also for an empty field, so that the same edit is not committed
    // again by the next command.
    dialog.pending_server = false;
    const std::string text = field_text(IDC_SERVER);
    if (text.empty())
        return;
    busy();
    const bool local = checked(IDC_LSERVER);
    // SetDefaultServer expects the line as typed at a prompt, keyword first; its local argument
    // must agree with the keyword, or the word after it is not found.
    const std::string line = (local ? "lserver " : "server ") + text;
    (void)SetDefaultServer(line.c_str(), local);
    // Set before the history call, because that refills the box from server_text.
    dialog.server_text = text.substr(0, DIALOG_SERVER_TEXT_MAX - 1);
    add_server_to_history(text.c_str());
    flush_capture();
    scroll_to_first_new();
}

void PellorDialog::commit_domain()
{
    dialog.pending_domain = false;
    const std::string text = field_text(IDC_DOMAIN);
    if (text.empty())
        return;
    // Remembered as the committed text, which later edits of the field are compared with in
    // command(). The setting itself goes to the engine as, for example, "do=example.com".
    dialog.domain_text = text;
    (void)ApplySetting(("do=" + text).c_str());
}

void PellorDialog::run_query_line(const std::string& text)
{
    dialog.first_new_line = dialog.line_count;
    dialog.pending_query = false;
    busy();
    std::string echo = "> " + text;
    if (ClassifyQueryLine(text.c_str()) == QueryLineKind::lookup)
        echo += " [" + dialog.type_text + " " + dialog.class_text + "]";
    echo += "\n\n";
    add_to_list(echo.c_str());
    // Let the echo and the busy cursor show before the command blocks.
    m_results->repaint();
    (void)RunQueryLine(text.c_str());
    // The handler wrote to result_stream, so its output reaches the list only now, below the echo.
    flush_capture();
    scroll_to_first_new();
}

void PellorDialog::show_settings()
{
    dialog.first_new_line = dialog.line_count;
    (void)ApplySetting("all");
    flush_capture();
    scroll_to_first_new();
}

void PellorDialog::copy_selection()
{
    busy();
    QModelIndexList rows = m_results->selectionModel()->selectedIndexes();
    // Over the limit nothing is copied, and the selection stays so that the user can reduce it.
    if (rows.size() > DIALOG_COPY_LINES_MAX) {
        add_to_list(COPY_TOO_MANY);
    } else if (!rows.isEmpty()) {
        // The selection model gives indexes in no promised order, so they are sorted to copy the
        // lines as they stand in the list.
        std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        QByteArray text;
        for (const QModelIndex& i : rows) {
            const QByteArray line = m_model->line(i.row()).toUtf8();
            // The 2 stands for the two line-end characters added after each line.
            if (size_t(text.size() + line.size() + 2) >= DIALOG_COPY_BYTES_MAX)
                break;  // the copy is cut at its buffer's size, after a whole line
            text += line;
            text += "\n\r";
        }
        QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
        m_results->clearSelection();
    }
    arrow();
}

void PellorDialog::end(ending how)
{
    // Recorded before done(), because closing can come back through reject(), which acts only
    // while the ending is still none. pellor_run_dialog reads the value once exec() returns.
    m_ending = how;
    done(0);
}

void PellorDialog::command(int id)
{
    if (m_in_command)
        return;  // a notification raised by a command's own changes
    m_in_command = true;
    // Text typed in the server or domain field is committed by the next command from elsewhere:
    // type "ns2", press Query, and the server is changed before the query runs. The field's own id
    // is excepted, or each keystroke would start a lookup. IDC_DEFAULT picks what to commit by
    // focus instead.
    if (id != IDC_DEFAULT) {
        if (dialog.pending_server && id != IDC_SERVER)
            commit_server();
        if (dialog.pending_domain && id != IDC_DOMAIN)
            commit_domain();
    }
    char text[64];
    switch (id) {
    // Switching Debug either way also takes D2 off, in the engine and in the box.
    case IDC_DEBUG:
        set_checked(IDC_D2, false);
        (void)ApplySetting("nod2");
        if (checked(IDC_DEBUG)) {
            (void)ApplySetting("deb");
            (void)ApplySetting("nod2");
            set_checked(IDC_D2, false);
        } else {
            (void)ApplySetting("nodeb");
        }
        break;
    // D2 includes plain debugging, so turning it on ticks Debug too; turning it off leaves Debug
    // as it is.
    case IDC_D2:
        if (checked(IDC_D2)) {
            (void)ApplySetting("deb");
            (void)ApplySetting("d2");
            set_checked(IDC_DEBUG, true);
        } else {
            (void)ApplySetting("nod2");
        }
        break;
    case IDC_IGNORE_TC:
        (void)ApplySetting(checked(id) ? "ig" : "noig");
        break;
    case IDC_RECURSIVE:
        (void)ApplySetting(checked(id) ? "rec" : "norec");
        break;
    case IDC_VC:
        (void)ApplySetting(checked(id) ? "v" : "nov");
        break;
    case IDC_TIMEOUT:
    case IDC_RETRIES:
    case IDC_PORT:
        // Applied at each keystroke: typing 30 in the time-out field sends "ti=3" and then
        // "ti=30". A 0, an empty field or a number too large keeps the last setting.
        if (const int n = field_number(id); n != 0) {
            std::snprintf(text, sizeof text, id == IDC_TIMEOUT ? "ti=%d" : id == IDC_RETRIES ? "ret=%d"
                                                                                             : "po=%d",
                          n);
            (void)ApplySetting(text);
        }
        break;
    // Typing only marks the domain as pending; the commit follows on Enter or with the next
    // command from another control.
    case IDC_DOMAIN:
        if (field_text(id) != dialog.domain_text)
            dialog.pending_domain = true;
        break;
    case IDC_SERVER:
        if (field_text(id) != default_server_name)
            dialog.pending_server = true;
        break;
    // The button runs the line whether or not it was edited, so pressing it again repeats a query.
    case IDC_QUERY: {
        const std::string t = field_text(IDC_QUERY_LINE);
        if (!t.empty())
            run_query_line(t);
        else
            dialog.pending_query = false;
        break;
    }
    case IDC_QUERY_LINE:
        dialog.pending_query = true;
        break;
    case IDC_TYPE:
        // Kept in dialog as well, for the echo of a query and for refilling the box when the
        // window is reopened.
        dialog.type_text = field_text(id);
        (void)ApplySetting(("ty=" + dialog.type_text).c_str());
        break;
    case IDC_CLASS:
        dialog.class_text = field_text(id);
        (void)ApplySetting(("cl=" + dialog.class_text).c_str());
        break;
    case IDC_ROOT:
        std::snprintf(root_server_name, sizeof root_server_name, "%s", field_text(id).c_str());
        break;
    case IDC_HELP:
        dialog.first_new_line = dialog.line_count;
        ShowHelp();
        flush_capture();
        scroll_to_first_new();
        break;
    case IDC_SETTINGS:
        show_settings();
        break;
    case IDC_LSERVER:
        // Nothing is sent to the engine here; commit_server() reads the box when a server is next
        // chosen, and dialog.lserver carries it over to the other window.
        dialog.lserver = checked(id);
        break;
    case IDC_ABOUT:
        show_about_box(this);
        break;
    case IDC_CLEAR:
        m_model->clear();
        // Reset together with the model, or first_new_line and the row width would refer to rows
        // that are gone.
        dialog.line_count = dialog.first_new_line = dialog.widest_line = 0;
        m_model->set_item_size(QSize(0, QFontMetrics(m_results->font()).lineSpacing()));
        m_results->doItemsLayout();
        break;
    case IDC_HIDE:
        // pos() is read while the window is still open. reopening tells the next window's start()
        // to keep the stored texts, history and position.
        dialog.full_position = pos();
        dialog.small_layout = true;
        dialog.reopening = true;
        end(ending::hide);
        break;
    case IDC_ENLARGE:
        dialog.small_position = pos();
        dialog.small_position_set = true;
        dialog.small_layout = false;
        dialog.reopening = true;
        end(ending::enlarge);
        break;
    case IDC_COPY:
        copy_selection();
        break;
    case IDC_DEFAULT: {
        QWidget* f = focusWidget();
        QWidget* server = control(IDC_SERVER);
        // The focus may be on the box or on the line edit inside it, so both are accepted.
        const bool on_server = f != nullptr && (f == server || server->isAncestorOf(f));
        // Enter runs the line only if it was edited since the last run; a second Enter on the same
        // text does nothing here.
        if (f != nullptr && f == control(IDC_QUERY_LINE) && dialog.pending_query) {
            const std::string t = field_text(IDC_QUERY_LINE);
            if (!t.empty())
                run_query_line(t);
            else
                dialog.pending_query = false;
        } else if (on_server && dialog.pending_server) {
            commit_server();
        } else if (f != nullptr && f == control(IDC_DOMAIN) && dialog.pending_domain) {
            commit_domain();
        } else if (dialog.pending_server) {
            commit_server();
        }
        break;
    }
    case IDC_DONE:
        end(ending::done);
        break;
    default:
        break;
    }
    arrow();
    // Released last, so that changes made by the cases above cannot start a nested command. Window
    // end is no problem, as the object lives until exec() has returned.
    m_in_command = false;
}

void PellorDialog::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Enter presses the focused button, if there is one; elsewhere it commits or runs what is
        // pending. Accepting the event and returning keeps QDialog's own handling of Enter out.
        if (auto* b = qobject_cast<QPushButton*>(focusWidget()))
            b->click();
        else
            command(IDC_DEFAULT);
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// Escape and the window's close button are the Done button.
void PellorDialog::reject()
{
    // An ending already recorded means the window is closing by end(), and a second command would
    // be one too many.
    if (m_ending == ending::none)
        command(IDC_DONE);
}

// ---- the About box -----------------------------------------------------------------------

void show_about_box(QWidget* parent)
{
    // The box lives on the stack and owns its layout and widgets, so they go when this returns.
    // exec() blocks until OK, Escape or a hide() from the signal notifier.
    QDialog box(parent);
    box.setWindowTitle("About");
    box.setObjectName("about");
    box.setMinimumSize(300, 130);
    auto* layout = new QVBoxLayout(&box);
    auto* title = new QLabel("Gui - Pellor");
    QFont big = title->font();
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel(PELLOR_VERSION_TEXT), 0, Qt::AlignHCenter);
    auto* ok = new QPushButton("OK");
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    box.exec();
}

// ---- the session ---------------------------------------------------------------------------

namespace {

// 0 when a stream socket to addr connects, else the errno.
int try_connect(int family, const sockaddr* addr, socklen_t len)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // The error is saved before close(), which could overwrite errno.
    const int rc = ::connect(fd, addr, len) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

// An abstract name starts with a zero byte and is measured by length alone, while a path counts
// its terminating zero. For "/tmp/.X11-unix/X0", 17 characters, both forms add 18 bytes to the
// offset of sun_path.
int connect_unix(const std::string& path, bool abstract)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const size_t off = abstract ? 1 : 0;
    // Keeps one byte free after the name, so that a path is terminated by the zeroed structure.
    if (path.size() + off >= sizeof a.sun_path)
        return ENAMETOOLONG;
    std::memcpy(a.sun_path + off, path.data(), path.size());
    return try_connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&a),
                       socklen_t(offsetof(sockaddr_un, sun_path) + off + path.size() + (abstract ? 0 : 1)));
}

// The X server of a DISPLAY text ("[host]:N[.S]"): 0 when it takes a
// connection, else the errno.
int probe_x_display(const char* display)
{
    // The last colon separates host and display number; strtol below stops at the dot, so
    // "host:1.0" is display 1.
    const char* colon = std::strrchr(display, ':');
    if (colon == nullptr || !std::isdigit(static_cast<unsigned char>(colon[1])))
        return EINVAL;
    const std::string host(display, size_t(colon - display));
    const long n = std::strtol(colon + 1, nullptr, 10);
    // The TCP port is 6000 plus the number, and 6000 + 59535 = 65535 is the highest port there is.
    if (n < 0 || n > 59535)
        return EINVAL;
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        // The abstract socket is tried first; if both fail, the error reported is the one for the
        // path.
        if (connect_unix(path, true) == 0)
            return 0;
        return connect_unix(path, false);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(6000 + n).c_str(), &hints, &res) != 0)
        return EHOSTUNREACH;
    // Non-zero so that the loop starts; it then stops at the first address that connects, or ends
    // with the error of the last one tried.
    int rc = ECONNREFUSED;
    for (const addrinfo* ai = res; ai != nullptr && rc != 0; ai = ai->ai_next)
        rc = try_connect(ai->ai_family, ai->ai_addr, ai->ai_addrlen);
    freeaddrinfo(res);
    return rc;
}

// The Wayland compositor of a WAYLAND_DISPLAY text (a socket name in
// XDG_RUNTIME_DIR, or a path).
int probe_wayland_display(const char* name)
{
    if (name[0] == '/')
        return connect_unix(name, false);
    // A bare name means nothing without this directory, so its absence counts as no such socket.
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir == nullptr || *dir == '\0')
        return ENOENT;
    return connect_unix(std::string(dir) + "/" + name, false);
}

}  // namespace

// Probes by really connecting, because a set variable does not prove that a server is listening.
// It may set QT_QPA_PLATFORM, so it has to run before the QApplication is made.
bool pellor_display_available(std::string* why)
{
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    const bool have_x = x != nullptr && *x != '\0';
    const bool have_wl = wl != nullptr && *wl != '\0';
    // With neither variable set *why is left alone, so the caller can tell "no display named" from
    // "named but failing".
    if (!have_x && !have_wl)
        return false;
    // A platform that needs no display (offscreen, vnc, ...) is Qt's affair.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Prefixes are compared, so variants such as "wayland-egl" are still probed.
    if (platform != nullptr && *platform != '\0' && std::strncmp(platform, "xcb", 3) != 0 &&
        std::strncmp(platform, "wayland", 7) != 0)
        return true;
    std::string failed;
    if (have_wl) {
        const int e = probe_wayland_display(wl);
        if (e == 0)
            return true;
        failed = std::string("WAYLAND_DISPLAY ") + wl + ": " + std::strerror(e);
    }
    if (have_x) {
        const int e = probe_x_display(x);
        // Reaching this with have_wl set means the Wayland probe failed, and then xcb is chosen
        // unless the user named a platform.
        if (e == 0) {
            // A stale Wayland name must not make Qt try it first.
            if (have_wl && platform == nullptr)
                setenv("QT_QPA_PLATFORM", "xcb", 1);
            return true;
        }
        if (!failed.empty())
            failed += ", ";
        failed += std::string("DISPLAY ") + x + ": " + std::strerror(e);
    }
    if (why != nullptr)
        *why = failed;
    return false;
}

void dialog_session_begin(const char* capture_path)
{
    // Must come before the reset below, which would overwrite the stream pointer and leave an
    // earlier session's file open.
    capture_close(&dialog.capture, false);
    dialog = dialog_state{};
    // Only -2 is reported here; for -1 capture_open has printed its complaint and supplied a
    // temporary file that works the same.
    if (capture_open(&dialog.capture, capture_path) == -2)
        std::fputs("pellorgui: no capture file; results go to standard output\n", stderr);
    result_stream = dialog.capture.cf_stream != nullptr ? dialog.capture.cf_stream : stdout;
    result_list_hook = list_hook;
    server_history_hook = history_hook;
}

void dialog_session_end()
{
    // The hooks and result_stream are taken back before the capture file is closed, so that the
    // engine is not left with a closed stream.
    result_list_hook = nullptr;
    server_history_hook = nullptr;
    result_stream = stdout;
    capture_close(&dialog.capture, true);
}

int pellor_run_dialog(int argc, char** argv)
{
    // The command line was the lookup tool's; Qt sees only the program name.
    static int qt_argc = 1;
    // Static, because QApplication keeps references to the count and the array for its whole life.
    static char* qt_argv[] = {argc > 0 ? argv[0] : const_cast<char*>("pellorgui"), nullptr};
    QApplication app(qt_argc, qt_argv);
    QApplication::setApplicationName("pellorgui");
    dialog_session_begin(CAPTURE_FILE_NAME);

    // Declared after app, so it is destroyed before it. If the pipe cannot be made, no handlers
    // are installed and the signals keep the action they had.
    std::unique_ptr<QSocketNotifier> notifier;
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
            char b;
            // Drains the pipe, or the notifier would fire again; several signals thus make one
            // ending. The read end is non-blocking, so the loop stops when the pipe is empty.
            while (::read(signal_pipe[0], &b, 1) > 0) {
            }
            if (QWidget* w = QApplication::activeModalWidget(); w != nullptr && w != current_window)
                w->hide();  // the About box first
            // Calls end() and not command(), which would ignore the request while the command that
            // opened the About box is still running.
            if (current_window != nullptr)
                current_window->end(PellorDialog::ending::done);
        });
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        // Interrupted calls that can be restarted carry on, and the byte waits in the pipe: a
        // signal during a blocking lookup takes effect when the event loop runs again.
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            sigaction(sig, &sa, nullptr);
    }

    // Each pass builds a new window in the layout that dialog.small_layout names. Hide and Enlarge
    // set that flag and go round again; any other ending leaves the loop, with the window
    // destroyed before the session is closed.
    for (;;) {
        PellorDialog window;
        window.start();
        window.exec();
        if (window.how_ended() != PellorDialog::ending::hide && window.how_ended() != PellorDialog::ending::enlarge)
            break;
    }
    dialog_session_end();
    // Results may have gone to standard output when there was no capture file.
    std::fflush(stdout);
    return 0;
}
