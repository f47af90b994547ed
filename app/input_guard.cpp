#include "app/input_guard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tarvo {

namespace {

// Installed on the application, so that it sees every event before its
// receiver does; a child of the widget it guards, so that it goes with it.
class InputGuard : public QObject {
 public:
  explicit InputGuard(QWidget& widget) : QObject(&widget), widget_(&widget) {
    since_.start();
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (!isInput(event->type())) return false;
    if (since_.elapsed() >= inputRefusedFor.count() || !widget_) {
      QCoreApplication::instance()->removeEventFilter(this);
      deleteLater();
      return false;
    }
    auto* target = qobject_cast<QWidget*>(receiver);
    return target != nullptr && (target == widget_ || widget_->isAncestorOf(target));
  }

 private:
  static bool isInput(QEvent::Type type) {
    switch (type) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
        return true;
      default:
        return false;
    }
  }

  QPointer<QWidget> widget_;
  QElapsedTimer since_;
};

}  // namespace

void refuseInputBriefly(QWidget& widget) {
  new InputGuard(widget);  // owned by the widget
}

}  // namespace tarvo
