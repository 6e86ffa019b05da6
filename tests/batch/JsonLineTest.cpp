// SPDX-License-Identifier: GPL-3.0-or-later
// JSON Lines as a scheduler reads them: through another parser (Qt's), with
// every byte of a path back.

#include "batch/JsonEvents.h"
#include "batch/NativePath.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QJsonObject Parse(const TJsonObject &AObject)
{
  const std::string text = AObject.Text();
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one object, one line";
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text << ": " << error.errorString().toStdString();
  return document.object();
}

TEST(JsonLineTest, EveryPathComesBackByteForByte)
{
  const std::string paths[] = {
      "/plain/Movie (2001)",
      "/quote\" back\\slash",
      "/controls\x01\t\n\x7f",
      "/utf-8 \xe7\x94\xb5\xe5\xbd\xb1 \xf0\x9f\x8e\xac",
      "/latin-1 caf\xe9",
      "/cut \xe7\x94",
      "/lone \xed\xa0\x80 surrogate bytes",
      "/all \x80\xff\xfe",
  };
  for (const std::string &path : paths) {
    const QJsonObject object = Parse(StartEvent(1, FromNativePath(path), QStringLiteral("x.iso")));
    EXPECT_EQ(ToNativePath(object["folder"].toString()), path);
    EXPECT_EQ(object["event"].toString(), "start");
  }
}

TEST(JsonLineTest, EventsCarryTheirDocumentedFields)
{
  const QJsonObject end = Parse(EndEvent(3, "/m/a", "/o/a.iso", JobEndName(TJobEnd::Skipped), "being built by h pid 1", 7));
  EXPECT_EQ(end["index"].toInt(), 3);
  EXPECT_EQ(end["result"].toString(), "skipped");
  EXPECT_EQ(end["message"].toString(), "being built by h pid 1");
  EXPECT_EQ(end["seconds"].toInt(), 7);
  EXPECT_FALSE(Parse(EndEvent(0, "/m/a", "/o/a.iso", "done", QString(), 1)).contains("index"));

  const QJsonObject progress = Parse(ProgressEvent(2, "write", 3 * 1024LL * 1024 * 1024 * 1024, 1024));
  EXPECT_EQ(progress["bytes_total"].toDouble(), 3.0 * 1024 * 1024 * 1024 * 1024) << "sizes beyond 32 bits";
  EXPECT_EQ(progress["phase"].toString(), "write");

  TRunCounts counts{12, 5, 1, 4, 1, 1};
  const QJsonObject summary = Parse(SummaryEvent(counts, 130));
  EXPECT_EQ(summary["done"].toInt() + summary["failed"].toInt() + summary["skipped"].toInt() +
                summary["stopped"].toInt() + summary["not_started"].toInt(),
            summary["total"].toInt());
  EXPECT_EQ(summary["exit_status"].toInt(), 130);
}

TEST(JsonLineTest, ProgressComesAtMostOnceASecondButAlwaysAtTheEnd)
{
  TProgressThrottle throttle;
  struct TCase {
    std::int64_t Ms;
    std::int64_t Position;
    bool Due;
  };
  const TCase cases[] = {{0, 10, true}, {400, 20, false}, {999, 30, false}, {1000, 40, true},
                         {1500, 50, false}, {1600, 100, true}};
  for (const TCase &item : cases)
    EXPECT_EQ(throttle.Due(item.Ms, 100, item.Position), item.Due) << item.Ms;
}

} // namespace
