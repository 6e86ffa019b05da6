// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How a failure reaches the user: every exception that leaves a handler of
// the window is caught there and shown in an error box, after which the
// window goes on as before. Nothing is logged.

#include <QString>

#include <exception>
#include <functional>

class QMessageBox;
class QWidget;

// A handler that has already told the user what went wrong ends with this;
// the error display stays silent for it.
class EAbort : public std::exception {
public:
  const char *what() const noexcept override { return "Operation aborted"; }
};

// The message of the innermost exception of AError's chain (nested through
// std::throw_with_nested) that has a non-empty one.
QString ExceptionMessage(std::exception_ptr AError);
// The box text: a full stop is appended when the text is not empty and its
// last character comes after '.' in character-code order.
QString ErrorBoxText(const QString &AMessage);
// The program file's name up to its first full stop, its first letter in
// upper case and every letter after it in lower case: "/usr/bin/ostrail"
// gives "Ostrail".
QString ApplicationTitle(const QString &AProgramFile);
// The title of the running program (the error box's caption).
QString ApplicationTitle();

// Shows AError in a modal error box over AParent (none: over no window);
// an EAbort shows nothing.
void ShowException(QWidget *AParent, std::exception_ptr AError);
// The width a box needs so that a window manager that sizes the title bar
// to the box (openbox) still shows ACaption whole, with its buttons.
int CaptionRoom(const QString &ACaption);
// Keeps ABox at least CaptionRoom wide, whatever its text.
void KeepCaptionReadable(QMessageBox &ABox);
// Runs AHandler; an exception that leaves it is shown by ShowException.
void RunGuarded(QWidget *AParent, const std::function<void()> &AHandler);
