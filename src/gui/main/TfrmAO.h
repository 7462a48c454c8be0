#pragma once
// The main window of the desktop program.
#include <QMainWindow>

namespace qem {

class TfrmAO : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmAO(QWidget* parent = nullptr);
};

} // namespace qem
