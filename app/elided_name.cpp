#include "app/elided_name.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QObject>

#include "app/localized.h"

namespace tarvo {

namespace {

constexpr char fitterName[] = "nameFitter";

// Keeps the label's text fitted to its width: a child of the label, so that
// it goes with it, and found again by a later call.
class NameFitter : public QObject {
 public:
  explicit NameFitter(QLabel& label) : QObject(&label), label_(label) {
    setObjectName(QString::fromLatin1(fitterName));
    label.installEventFilter(this);
  }

  void show(const QString& format, const QString& name) {
    format_ = format;
    name_ = name;
    const QString whole = replacingPlaceholder(format_, name_);
    label_.setToolTip(whole);
    label_.setAccessibleName(whole);
    fit();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &label_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) {
      fit();
    }
    return false;
  }

 private:
  void fit() {
    label_.setText(
        textWithElidedName(label_.fontMetrics(), format_, name_, label_.contentsRect().width()));
  }

  QLabel& label_;
  QString format_, name_;
};

}  // namespace

QString textWithElidedName(const QFontMetrics& metrics, const QString& format, const QString& name,
                           int width) {
  QString whole = replacingPlaceholder(format, name);
  if (metrics.horizontalAdvance(whole) <= width) return whole;
  const int rest = metrics.horizontalAdvance(replacingPlaceholder(format, QString()));
  const QString ellipsis(QChar(0x2026));
  // The name keeps at least a letter at each end beside its ellipsis.
  if (width - rest >= metrics.horizontalAdvance(name.left(1) + ellipsis + name.right(1))) {
    return replacingPlaceholder(format, metrics.elidedText(name, Qt::ElideMiddle, width - rest));
  }
  return metrics.elidedText(whole, Qt::ElideMiddle, width);
}

void showElidedName(QLabel& label, const QString& format, const QString& name) {
  // Without a meta-object of its own, the fitter is found by its name.
  auto* fitter = dynamic_cast<NameFitter*>(
      label.findChild<QObject*>(QString::fromLatin1(fitterName), Qt::FindDirectChildrenOnly));
  if (fitter == nullptr) fitter = new NameFitter(label);
  fitter->show(format, name);
}

}  // namespace tarvo
