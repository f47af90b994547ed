// An alert shown as a sheet: a window-modal message box on the main window
// that returns at once and later reports which button ended it.
//
// Buttons answer in the order they were added: the first (the default button)
// firstButtonReturn, the second secondButtonReturn. endSheet ends the sheet
// from code with a code of the caller's choice (stopReturn by convention).
// Keys that close a box without a button (Escape) answer as the escape button
// does: the second button when there are two, the only one otherwise.
//
// Its texts are shown as they are, never read as markup: a message may hold a
// folder, a file name or an application's name, and "<i>" in one of those is
// part of the name. A sheet carries the window's title (localized), and an
// alert without a message text has no row for it: its informative text comes
// first.
//
// An alert that has just come up takes no click or key press for a short
// time (app/input_guard.h): a key or click meant for what was there before
// does not answer it.
//
// Ownership: the alert is a child of the window and deletes itself once its
// completion has run, so it lives exactly until its sheet has ended. Hold it
// through a QPointer when it may outlive the sheet. Main thread only.
#pragma once

#include <QMessageBox>
#include <functional>
#include <optional>
#include <vector>

class QPushButton;

namespace tarvo {

class SheetAlert : public QMessageBox {
  Q_OBJECT

 public:
  static constexpr int firstButtonReturn = 1000;
  static constexpr int secondButtonReturn = 1001;
  static constexpr int stopReturn = 1002;

  using Completion = std::function<void(int responseCode)>;

  explicit SheetAlert(QWidget* window);
  // A sheet destroyed with its window (the application ending) runs no
  // completion.
  ~SheetAlert() override;

  // The bold first line, as plain text; an empty one takes no room. (Hides
  // QMessageBox::setText, which the alert's users call through this class.)
  void setText(const QString& text);
  // The body below it, as plain text. (Hides QMessageBox::setInformativeText.)
  void setInformativeText(const QString& text);

  // Adds a push button after those already added.
  QPushButton* addButtonWithTitle(const QString& title);

  // Shows `accessory` below the informative text. Call after the texts are set.
  void setAccessoryView(QWidget* accessory);

  // The buttons in the order added.
  const std::vector<QPushButton*>& addedButtons() const { return buttons_; }

  // Shows the alert as a sheet on its window and returns at once. `completion`
  // (may be empty) runs once, after the sheet has closed, with the response
  // code. Call once.
  void beginSheet(Completion completion);

  // True while the alert is shown as a sheet.
  bool hasSheetParent() const;

  // Closes the sheet and runs the completion with `responseCode`. Does nothing
  // when the sheet is not shown.
  void endSheet(int responseCode);

 private:
  void sheetFinished();
  // Gives an empty message text no room in the box's grid. Call once the
  // texts are set and the layout is made.
  void closeEmptyTextRow();

  std::vector<QPushButton*> buttons_;
  std::optional<int> endedWith_;
  Completion completion_;
  bool begun_ = false;
};

}  // namespace tarvo
