// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiTestSupport.h"
#include "ui/ErrorDisplay.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

std::exception_ptr Nested(const std::string &AOuter, const std::string &AInner)
{
  try {
    try {
      throw std::runtime_error(AInner);
    } catch (...) {
      std::throw_with_nested(std::runtime_error(AOuter));
    }
  } catch (...) {
    return std::current_exception();
  }
}

TEST(ErrorDisplayTest, AFullStopIsAppendedWhenTheLastCharacterSortsAfterIt)
{
  const struct {
    const char16_t *Message;
    const char16_t *Shown;
  } cases[] = {
      {u"", u""},
      {u"User abort 2", u"User abort 2."},
      {u"Cannot write image file 'a.iso': No space left on device", u"Cannot write image file 'a.iso': No space left on device."},
      {u"done.", u"done."},
      {u"quoted 'x'", u"quoted 'x'"}, // ' sorts before .
      {u"(x)", u"(x)"},
      {u"path /", u"path /."},      // / sorts after .
      {u"磁盘已满", u"磁盘已满."},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ErrorBoxText(QString::fromUtf16(c.Message)), QString::fromUtf16(c.Shown));
}

TEST(ErrorDisplayTest, TheInnermostNonEmptyMessageIsShown)
{
  EXPECT_EQ(ExceptionMessage(Nested("outer", "inner")), QStringLiteral("inner"));
  EXPECT_EQ(ExceptionMessage(Nested("outer", "")), QStringLiteral("outer"));
  EXPECT_EQ(ExceptionMessage(std::make_exception_ptr(std::runtime_error("only"))), QStringLiteral("only"));
}

// A wrapper that is not a std::exception, around a message.
struct TBareWrapper : std::nested_exception {};

TEST(ErrorDisplayTest, WithoutAnyMessageTheBoxSaysSoInChinese)
{
  TModalWatcher modals;
  std::exception_ptr wrapped;
  try {
    try {
      throw std::runtime_error("inner words");
    } catch (...) {
      throw TBareWrapper();
    }
  } catch (...) {
    wrapped = std::current_exception();
  }
  EXPECT_EQ(ExceptionMessage(wrapped), QStringLiteral("inner words"));

  ShowException(nullptr, Nested("", ""));
  ShowException(nullptr, std::make_exception_ptr(42));

  ASSERT_EQ(modals.Seen().size(), 2u);
  for (const TModalSeen &seen : modals.Seen())
    EXPECT_EQ(seen.Text, QStringLiteral("发生了未知错误，操作没有完成。"));
}

TEST(ErrorDisplayTest, TheBoxIsWideEnoughForItsCaptionWhateverItsText)
{
  TModalWatcher modals;
  int width = 0;
  modals.SetHandler([&](QWidget *AModal, int) {
    width = AModal->width();
    return TModalWatcher::TAnswer::Close;
  });

  RunGuarded(nullptr, [] { throw std::runtime_error("x"); });

  EXPECT_GE(width, CaptionRoom(ApplicationTitle()));
  EXPECT_GT(CaptionRoom(ApplicationTitle()), CaptionRoom(QString()));
}

TEST(ErrorDisplayTest, TheCaptionIsTheProgramNameUpToItsFirstFullStop)
{
  EXPECT_EQ(ApplicationTitle(QStringLiteral("/usr/bin/ostrail")), QStringLiteral("Ostrail"));
  EXPECT_EQ(ApplicationTitle(QStringLiteral("C:/Tools/OSTRAIL.EXE")), QStringLiteral("Ostrail"));
  EXPECT_EQ(ApplicationTitle(QStringLiteral("/opt/my.tool.bin")), QStringLiteral("My"));
}

TEST(ErrorDisplayTest, AnExceptionLeavingAHandlerIsShownAndTheSilentAbortIsNot)
{
  TModalWatcher modals;

  RunGuarded(nullptr, [] { throw EAbort(); });
  RunGuarded(nullptr, [] { throw std::runtime_error("Local folder /m/Film not exist"); });

  ASSERT_EQ(modals.Seen().size(), 1u);
  EXPECT_EQ(modals.Seen()[0].Title, ApplicationTitle());
  EXPECT_EQ(modals.Seen()[0].Text, QStringLiteral("Local folder /m/Film not exist."));
  EXPECT_EQ(modals.Seen()[0].Icon, QMessageBox::Critical);
}

} // namespace
