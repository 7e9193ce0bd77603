#include "app/demo.h"

#include "app/app.h"
#include "app/mainframe.h"
#include "app/mainview.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace qz {

void DemoPrint(const QString &line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

DemoRun::DemoRun() {
  seconds_ = qEnvironmentVariableIntValue("QZ800_DEMO_SECONDS");
  screenshot_ = qEnvironmentVariable("QZ800_DEMO_SCREENSHOT");
  if (Active()) SetMessageBoxService(this);
}

DemoRun::~DemoRun() {
  if (GetMessageBoxService() == this) SetMessageBoxService(nullptr);
}

MsgResult DemoRun::Show(const MessageBoxRequest &request) {
  DemoPrint(QStringLiteral("message box [%1]: %2").arg(request.caption, request.text));
  return request.defaultButton;
}

void DemoRun::Attach(CQz800wMngApp &app) {
  if (!Active()) return;
  CMainFrame *frame = app.MainFrame();
  const QRect r = frame->frameGeometry();
  DemoPrint(QStringLiteral("main window \"%1\" at %2,%3 size %4x%5")
                .arg(frame->windowTitle())
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height()));
  for (QAction *menu : frame->menuBar()->actions()) {
    QStringList items;
    for (QAction *item : menu->menu()->actions()) {
      if (item->isSeparator()) continue;
      items << item->text().remove(QLatin1Char('&')) +
                   (item->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    }
    DemoPrint(QStringLiteral("menu %1: %2").arg(menu->text().remove(QLatin1Char('&')),
                                                 items.join(QStringLiteral(", "))));
  }
  CQz800wMngView *view = frame->View();
  DemoPrint(QStringLiteral("unit tree (%1 items):").arg(view->TreeItems().size()));
  for (const UnitTreeItem &item : view->TreeItems()) {
    DemoPrint(QStringLiteral("  %1%2 [%3] key %4")
                  .arg(QString(2 * std::max(0, item.level - 1), QLatin1Char(' ')), item.name,
                       item.kind, item.key));
  }
  if (MessageWindow *w = view->MessageWindow()) {
    if (!w->Text().isEmpty()) DemoPrint(QStringLiteral("message window: ") + w->Text());
    QObject::connect(w, &MessageWindow::MessageAdded, [](const QString &text) {
      DemoPrint(QStringLiteral("message window: ") + text);
    });
  }
  if (MessageWindow *w = view->ConnectErrorWindow()) {
    if (!w->Text().isEmpty()) DemoPrint(QStringLiteral("connection-error window: ") + w->Text());
    QObject::connect(w, &MessageWindow::MessageAdded, [](const QString &text) {
      DemoPrint(QStringLiteral("connection-error window: ") + text);
    });
  }
  QTimer::singleShot(seconds_ * 1000, frame, [this, frame] {
    if (!screenshot_.isEmpty()) {
      QDir().mkpath(QFileInfo(screenshot_).absolutePath());
      if (frame->grab().save(screenshot_)) {
        DemoPrint(QStringLiteral("screenshot saved: ") + screenshot_);
      }
    }
    DemoPrint(QStringLiteral("closing the main window after %1 s").arg(seconds_));
    frame->close();
    // A close refused while the base unit is busy still ends the demo run.
    if (frame->isVisible()) QCoreApplication::exit(0);
  });
}

}  // namespace qz
