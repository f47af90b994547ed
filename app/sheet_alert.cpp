#include "app/sheet_alert.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <utility>

#include "app/input_guard.h"
#include "app/localized.h"

namespace tarvo {

namespace {
// Answered when the box closes without one of its buttons; every caller
// treats it like any code that is not a button's.
constexpr int noButtonReturn = 0;

// The labels QMessageBox makes for its two texts.
constexpr char textLabelName[] = "qt_msgbox_label";
constexpr char informativeLabelName[] = "qt_msgbox_informativelabel";
}  // namespace

SheetAlert::SheetAlert(QWidget* window) : QMessageBox(window) {
  setWindowModality(Qt::WindowModal);
  // Where a sheet gets a title bar of its own (a dialog under a window
  // manager), an empty title would be filled with the program's name, in
  // English whatever the window's language.
  setWindowTitle(localized(windowTitleText));
  // The message text's label is made with the box; the informative text's
  // only with its text (setInformativeText).
  setTextFormat(Qt::PlainText);
  setText(QString());
  // The message text is the alert's bold first line, the informative text its
  // body, wide enough that a path or an identifier in it stays readable.
  setStyleSheet(
      QStringLiteral("QLabel#qt_msgbox_label { font-weight: bold; }"
                     "QLabel#qt_msgbox_informativelabel { min-width: 360px; }"));
  connect(this, &QDialog::finished, this, &SheetAlert::sheetFinished);
}

SheetAlert::~SheetAlert() {
  completion_ = nullptr;
  disconnect(this, &QDialog::finished, this, &SheetAlert::sheetFinished);
}

void SheetAlert::setText(const QString& text) {
  QMessageBox::setText(text);
  // The box keeps a grid row for its text even when there is none, a blank
  // band above the informative text (the version chooser has no message).
  if (auto* label = findChild<QLabel*>(QString::fromLatin1(textLabelName))) {
    label->setVisible(!text.isEmpty());
  }
}

void SheetAlert::setInformativeText(const QString& text) {
  QMessageBox::setInformativeText(text);
  // Also a label the box replaces and has not yet deleted: all are plain.
  for (auto* label : findChildren<QLabel*>(QString::fromLatin1(informativeLabelName))) {
    label->setTextFormat(Qt::PlainText);
  }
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

void SheetAlert::closeEmptyTextRow() {
  auto* grid = qobject_cast<QGridLayout*>(layout());
  auto* label = findChild<QLabel*>(QString::fromLatin1(textLabelName));
  if (grid == nullptr || label == nullptr || !text().isEmpty()) return;
  const int index = grid->indexOf(label);
  if (index < 0) return;
  int textRow = 0;
  int column = 0;
  int rowSpan = 0;
  int columnSpan = 0;
  grid->getItemPosition(index, &textRow, &column, &rowSpan, &columnSpan);
  // The hidden label leaves its row empty, but the indentation beside the
  // texts spans that row and the next, and a row that holds anything keeps
  // its spacing: the indentation moves down to the informative text's row.
  std::vector<int> spanning;
  for (int i = 0; i < grid->count(); ++i) {
    int row = 0;
    grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
    if (grid->itemAt(i)->spacerItem() != nullptr && row == textRow && rowSpan > 1) {
      spanning.push_back(i);
    }
  }
  for (auto it = spanning.rbegin(); it != spanning.rend(); ++it) {
    int row = 0;
    grid->getItemPosition(*it, &row, &column, &rowSpan, &columnSpan);
    QLayoutItem* indentation = grid->takeAt(*it);
    grid->addItem(indentation, row + 1, column, rowSpan - 1, columnSpan);
  }
  // Its margin above parts it from the message text, which is not there.
  for (auto* informative : findChildren<QLabel*>(QString::fromLatin1(informativeLabelName))) {
    QMargins margins = informative->contentsMargins();
    margins.setTop(0);
    informative->setContentsMargins(margins);
  }
}

void SheetAlert::beginSheet(Completion completion) {
  if (begun_) return;
  begun_ = true;
  completion_ = std::move(completion);
  closeEmptyTextRow();
  open();
  refuseInputBriefly(*this);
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
