// The dialog front end of pellorgui: the full window (129) and the small one
// (137), switched with Hide and Enlarge, and the About box (100).  Every
// control sends its notifications to PellorDialog::command with its control
// id; the commands drive the engine's handlers, whose output goes to the
// capture file and from there into the result list.
//
// Everything runs on the GUI thread; a command blocks the window until the
// engine returns (up to the lookup time-outs).
#pragma once

#include "capture.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QPoint>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListView;

// Control ids.
inline constexpr int IDC_DEFAULT = 1;  // the default button: Enter
inline constexpr int IDC_DONE = 2;
inline constexpr int IDC_DEBUG = 1000;
inline constexpr int IDC_D2 = 1001;
inline constexpr int IDC_IGNORE_TC = 1002;
inline constexpr int IDC_RECURSIVE = 1003;
inline constexpr int IDC_VC = 1004;
inline constexpr int IDC_TIMEOUT = 1007;
inline constexpr int IDC_DOMAIN = 1008;
inline constexpr int IDC_RETRIES = 1009;
inline constexpr int IDC_PORT = 1010;
inline constexpr int IDC_SERVER = 1013;
inline constexpr int IDC_QUERY = 1014;
inline constexpr int IDC_QUERY_LINE = 1015;
inline constexpr int IDC_TYPE = 1016;
inline constexpr int IDC_CLASS = 1018;
inline constexpr int IDC_ROOT = 1019;
inline constexpr int IDC_RESULTS = 1020;
inline constexpr int IDC_HELP = 1025;
inline constexpr int IDC_SETTINGS = 1026;
inline constexpr int IDC_LSERVER = 1027;
inline constexpr int IDC_ABOUT = 1029;
inline constexpr int IDC_CLEAR = 1033;
inline constexpr int IDC_HIDE = 1034;
inline constexpr int IDC_ENLARGE = 1035;
inline constexpr int IDC_COPY = 1036;

inline constexpr int DIALOG_LINE_MAX = 3000;        // a list line is assembled in this many characters
inline constexpr int DIALOG_TEXT_MAX = 255;         // characters read from the Query line and the text fields
inline constexpr int DIALOG_SERVER_TEXT_MAX = 200;  // the committed server text
inline constexpr int DIALOG_HISTORY_MAX = 10;       // names in the server history
inline constexpr int DIALOG_HISTORY_NAME_MAX = 199;
inline constexpr int DIALOG_COPY_LINES_MAX = 5000;
inline constexpr size_t DIALOG_COPY_BYTES_MAX = 100000;
inline constexpr int DIALOG_RESERVE_LINES = 10000;

inline constexpr const char* DIALOG_SEPARATOR =
    "\n-------------------------------------------------------------------\n";

// What carries over from one window to the next (one instance).
struct dialog_state {
    capture_file capture;
    int line_count = 0;                       // lines added since the list was last cleared
    int first_new_line = 0;                   // line count before the current command
    int widest_line = 0;                      // pixels
    std::string server_text;                  // the Name Server text last committed
    std::vector<std::string> server_history;  // oldest first
    std::string type_text = "A";
    std::string class_text = "IN";
    bool lserver = false;
    bool pending_server = false;
    bool pending_domain = false;
    bool pending_query = false;
    std::string domain_text;    // the Domain text last committed
    bool small_layout = false;  // which window the next one is
    bool reopening = false;     // the next window follows Hide or Enlarge
    QPoint full_position;
    QPoint small_position;
    bool small_position_set = false;
};

extern dialog_state dialog;

// The lines of the result list.  Every row has the same size hint: the
// widest line so far, so the horizontal scroll range follows it.
class result_list_model : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void append(std::vector<QString>* lines);
    void clear();
    const QString& line(int row) const { return m_lines[size_t(row)]; }
    void set_item_size(QSize size);

private:
    std::vector<QString> m_lines;
    QSize m_item_size;
};

class PellorDialog : public QDialog {
public:
    enum class ending {
        none,
        done,
        hide,
        enlarge
    };

    // The window of the layout dialog.small_layout says; start() fills it.
    PellorDialog();
    ~PellorDialog() override;

    // Dialog start: the first time or a reopening, as dialog.reopening says.
    void start();

    // One notification of control id (IDC_DEFAULT for Enter).
    void command(int id);

    // Adds text (len bytes) to the list by the line rules.
    void add_to_list(const char* text, size_t len);
    void add_to_list(const char* text);
    // Moves the captured output into the list, then the separator.
    void flush_capture();
    // The name offered to the server history.
    void add_server_to_history(const char* name);
    // Closes the window; how says what the session does next.
    void end(ending how);

    // Access for the front end's tests.
    QWidget* control(int id) const;
    QListView* result_view() const { return m_results; }
    result_list_model* results() const { return m_model; }
    ending how_ended() const { return m_ending; }
    bool is_small() const { return m_small; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override;

private:
    void build_full();
    void build_small();
    void wire();
    void fill_lists();
    void fill_server_box();
    void show_settings();
    void commit_server();
    void commit_domain();
    void run_query_line(const std::string& text);
    void copy_selection();
    void scroll_to_first_new();
    std::string field_text(int id) const;
    int field_number(int id) const;
    bool checked(int id) const;
    void set_checked(int id, bool on);
    void busy();

    bool m_small;
    ending m_ending = ending::none;
    bool m_in_command = false;
    std::map<int, QWidget*> m_controls;
    QListView* m_results = nullptr;
    result_list_model* m_model = nullptr;
};

// The About box (dialog 100).
void show_about_box(QWidget* parent);

// True when a graphical display is there to show the dialog on: one is
// named (DISPLAY or WAYLAND_DISPLAY) and takes a connection, or Qt is told
// to draw without one (QT_QPA_PLATFORM other than xcb or wayland).  When a
// display is named but cannot be reached, false with why set (the dialog
// would end the program).
bool pellor_display_available(std::string* why);

// The dialog session: the engine's hooks and result_stream, the capture
// file; each window in turn until Done.  Called after start-up; returns
// the exit status (0).
int pellor_run_dialog(int argc, char** argv);

// The session without its windows, for tests: begin sets the hooks and
// result_stream to the capture file at path; end restores them and closes
// (and deletes) the capture file.  Windows made in between are the
// session's; the hooks reach the newest one.
void dialog_session_begin(const char* capture_path);
void dialog_session_end();
