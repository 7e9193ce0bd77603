#pragma once
// The About box, with the hidden button that opens the root-folder dialog.

#include <QDialog>

#include <cstddef>

class QPushButton;

namespace qz {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kAppSettingsButton = 1023;

  // One click of the sequence that reveals the hidden button.
  struct Click {
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
  };
  // Right, right, Ctrl+left, Shift+right, Ctrl+Shift+left on the dialog's background.
  static const Click kSequence[5];

  explicit CAboutDlg(QWidget *parent = nullptr);

  QPushButton *AppSettingsButton() const { return appSettings_; }
  // One click on the background: advances the sequence, or starts it over.
  void OnBackgroundClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
  // Opens the root-folder dialog modally.
  void OnAppSettings();

 protected:
  void mousePressEvent(QMouseEvent *event) override;

 private:
  std::size_t step_ = 0;
  QPushButton *appSettings_ = nullptr;
};

}  // namespace qz
