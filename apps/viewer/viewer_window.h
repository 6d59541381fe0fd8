// The viewer's main window: the control's form as its central area. The host's link events go
// to the log (stderr), not into the window.
#pragma once

#include <QMainWindow>
#include <string>

namespace tessomar::viewer {

class ViewerWindow final : public QMainWindow {
 public:
  // Takes the form's root widget as its central widget (the window then owns it).
  ViewerWindow(QWidget* form_root, const std::string& dvr_address);

  // Renders the window into a PNG file.
  bool save_screenshot(const std::string& path);
};

// "Tessomar — HOST:PORT"
QString window_title(const std::string& dvr_address);

}  // namespace tessomar::viewer
