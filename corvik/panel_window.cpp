// The control panel's window (see panel_window.h).
#include "panel_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// Fills the list once from the panel's applets, in order, so a row number is also the index that
// open_applet hands to cpl_open. Sorting or filtering the rows would break that match. The panel
// is kept as a plain pointer and must outlive the window.
ControlPanelWindow::ControlPanelWindow(cpl_panel* panel) : m_panel(panel), m_list(new QListWidget)
{
    setWindowTitle("Control Panel");
    m_list->setIconSize(QSize(32, 32));
    m_list->setMinimumSize(520, 160);
    const QIcon icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    for (const cpl_applet& a : panel->cp_applets) {
        auto* item = new QListWidgetItem(icon, QString::fromUtf8(a.ca_info.ni_name) + "\n" +
                                                   QString::fromUtf8(a.ca_info.ni_info));
        item->setToolTip(QString::fromStdString(panel->cp_modules[a.ca_module].cm_path));
        m_list->addItem(item);
    }
    // Preselecting row 0 gives Open a target before the user has picked anything.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);

    auto* open = new QPushButton("Open");
    open->setDefault(true);
    open->setEnabled(m_list->count() > 0);
    auto* close = new QPushButton("Close");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(open);
    buttons->addWidget(close);

    // Installing the layout on this window reparents the list, label and buttons to it, so Qt
    // deletes them with the window.
    auto* box = new QVBoxLayout(this);
    box->addWidget(new QLabel(m_list->count() > 0 ? "Applets:" : "No applets found."));
    box->addWidget(m_list, 1);
    box->addLayout(buttons);

    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { open_applet(m_list->row(item)); });
    connect(open, &QPushButton::clicked, this, [this] { open_applet(m_list->currentRow()); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
}

void ControlPanelWindow::open_applet(int i)
{
    // currentRow() is -1 when nothing is selected; cast to size_t, that would become a huge index.
    if (i >= 0)
        (void)cpl_open(m_panel, size_t(i), this);
}
