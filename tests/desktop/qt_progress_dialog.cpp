// A Qt progress dialog in a process of its own, for the desktop tests: a QProgressDialog subclass
// named ProgressDialog, as a Qt program names its own, showing a stage line, a cancel button and a
// bar at a quarter. It runs until it is ended. What the tests learn from it is how Qt's
// accessibility bridge presents such a dialog over AT-SPI (started with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, so that the bridge is on whatever the desktop says).
#include <QApplication>
#include <QProgressDialog>

class ProgressDialog : public QProgressDialog {
  Q_OBJECT

 public:
  using QProgressDialog::QProgressDialog;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ProgressDialog dialog("Downloading assets", "Cancel", 0, 100);
  dialog.setWindowTitle("Please wait...");
  dialog.setMinimumDuration(0);
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  dialog.setValue(25);
  // The cancel button hides the dialog; the program still runs until it is ended.
  dialog.show();
  return QApplication::exec();
}

#include "qt_progress_dialog.moc"
