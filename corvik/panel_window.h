// The control panel's window: the applets of the loaded libraries by name
// (their descriptions beside them); double click, Enter or Open runs one.
#pragma once

#include "cpl_host.h"

#include <QWidget>

class QListWidget;

class ControlPanelWindow : public QWidget {
public:
    explicit ControlPanelWindow(cpl_panel* panel);
    QListWidget* applets() const { return m_list; }
    // Runs the applet in row i (CPL_DBLCLK with this window as owner).
    void open_applet(int i);

private:
    cpl_panel* m_panel;
    QListWidget* m_list;
};
