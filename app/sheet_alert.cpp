#include "app/sheet_alert.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QPushButton>
#include <utility>

namespace tarvo {

namespace {
// Answered when the box closes without one of its buttons; every caller
// treats it like any code that is not a button's.
constexpr int noButtonReturn = 0;
}  // namespace

SheetAlert::SheetAlert(QWidget* window) : QMessageBox(window) {
  setWindowModality(Qt::WindowModal);
  // The box's own title would show the program name twice beside the
  // window's; sheets have none.
  setWindowTitle(QString());
  // The message text is the alert's bold first line, the informative text its
  // body, wide enough that a path or an identifier in it stays readable.
  setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { font-weight: bold; }"
                               "QLabel#qt_msgbox_informativelabel { min-width: 360px; }"));
  connect(this, &QDialog::finished, this, &SheetAlert::sheetFinished);
}

SheetAlert::~SheetAlert() {
  completion_ = nullptr;
  disconnect(this, &QDialog::finished, this, &SheetAlert::sheetFinished);
}

QPushButton* SheetAlert::addButtonWithTitle(const QString& title) {
  const bool first = buttons_.empty();
  QPushButton* button = addButton(title, first ? AcceptRole : RejectRole);
  if (first) setDefaultButton(button);
  if (buttons_.size() == 1) setEscapeButton(button);
  buttons_.push_back(button);
  return button;
}

void SheetAlert::setAccessoryView(QWidget* accessory) {
  // The box lays itself out on a grid whose last row is its button box; the
  // accessory takes that row, under the texts, and the buttons move below.
  auto* grid = qobject_cast<QGridLayout*>(layout());
  auto* buttonBox = findChild<QDialogButtonBox*>();
  if (grid == nullptr || buttonBox == nullptr) {
    accessory->setParent(this);
    return;
  }
  int row = 0;
  int column = 0;
  int rowSpan = 0;
  int columnSpan = 0;
  grid->getItemPosition(grid->indexOf(buttonBox), &row, &column, &rowSpan, &columnSpan);
  grid->removeWidget(buttonBox);
  grid->addWidget(accessory, row, 1, 1, 1, Qt::AlignLeft);
  grid->addWidget(buttonBox, row + 1, column, rowSpan, columnSpan);
}

void SheetAlert::beginSheet(Completion completion) {
  if (begun_) return;
  begun_ = true;
  completion_ = std::move(completion);
  open();
}

bool SheetAlert::hasSheetParent() const { return begun_ && isVisible(); }

void SheetAlert::endSheet(int responseCode) {
  if (!hasSheetParent()) return;
  endedWith_ = responseCode;
  done(responseCode);
}

void SheetAlert::sheetFinished() {
  int code = noButtonReturn;
  if (endedWith_) {
    code = *endedWith_;
  } else {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
      if (clickedButton() == buttons_[i]) code = firstButtonReturn + static_cast<int>(i);
    }
  }
  // Taken out first, so a completion that starts the next sheet, or ends this
  // one again, cannot run it twice.
  Completion completion = std::exchange(completion_, nullptr);
  deleteLater();
  if (completion) completion(code);
}

}  // namespace tarvo
