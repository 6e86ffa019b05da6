// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"

#include "cli/CommandTables.h"

#include <QCommandLineParser>
#include <QHash>

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char *Program = "ostrail-cli";
constexpr std::size_t HelpWidth = 79;
// Where an option's help starts, as in the GNU tools' --help.
constexpr std::size_t HelpColumn = 30;

const TOptionRow HelpRow{{"help", "h"}, nullptr, "show this help and end"};

// Arguments are bytes; Latin-1 maps each byte to one character and back, so
// a name that is not UTF-8 comes back unchanged.
QString FromBytes(const char *ABytes)
{
  return QString::fromLatin1(ABytes);
}

std::string ToBytes(const QString &AText)
{
  return AText.toLatin1().toStdString();
}

std::string Dashed(const std::string &AName)
{
  std::string dashed(AName.size() == 1 ? 1 : 2, '-');
  return dashed + AName;
}

// "  -o, --output=OUTDIR" or "      --verify".
std::string OptionLabel(const TOptionRow &ARow)
{
  std::string shortName;
  std::string longNames;
  for (const char *name : ARow.Names) {
    if (std::string(name).size() == 1)
      shortName = Dashed(name);
    else
      longNames += (longNames.empty() ? "" : ", ") + Dashed(name);
  }
  std::string label = shortName.empty() ? "      " : "  " + shortName + ", ";
  label += longNames;
  if (ARow.ValueName != nullptr)
    label += std::string("=") + ARow.ValueName;
  return label;
}

// AText in lines of at most HelpWidth, the first after AFirst (padded to
// AIndent), the others indented by AIndent.
std::string Wrapped(const std::string &AFirst, const std::string &AText, std::size_t AIndent)
{
  std::string result = AFirst;
  // A label too long for the column: the text starts on the next line.
  if (!result.empty() && result.size() + 2 > AIndent)
    result += '\n';
  std::size_t lineStart = result.rfind('\n') == std::string::npos ? 0 : result.rfind('\n') + 1;
  auto startLine = [&] {
    const std::size_t used = result.size() - lineStart;
    if (used < AIndent)
      result.append(AIndent - used, ' ');
  };
  startLine();
  std::size_t column = AIndent;
  std::size_t position = 0;
  bool first = true;
  while (position < AText.size()) {
    const std::size_t end = std::min(AText.find(' ', position), AText.size());
    const std::string word = AText.substr(position, end - position);
    position = end + 1;
    if (!first && column + 1 + word.size() > HelpWidth) {
      result += '\n';
      lineStart = result.size();
      startLine();
      column = AIndent;
      first = true;
    }
    if (!first) {
      result += ' ';
      ++column;
    }
    result += word;
    column += word.size();
    first = false;
  }
  return result + '\n';
}

std::string OptionLines(const TCommandTable &ATable)
{
  std::string text;
  for (const TOptionRow &row : ATable.Options)
    text += Wrapped(OptionLabel(row), row.Help, HelpColumn);
  return text + Wrapped(OptionLabel(HelpRow), HelpRow.Help, HelpColumn);
}

std::string ExitStatusLines(const TCommandTable &ATable)
{
  std::size_t width = 0;
  for (const TExitStatusRow &row : ATable.ExitStatuses)
    width = std::max(width, std::string(row.Status).size());
  std::string text;
  for (const TExitStatusRow &row : ATable.ExitStatuses)
    text += Wrapped("  " + std::string(row.Status), row.Meaning, width + 4);
  return text;
}

std::string SynopsisLine(const TCommandTable &ATable)
{
  return std::string(Program) + " " + ATable.Name + " [OPTION]... " + ATable.Arguments;
}

const TOptionRow *FindRow(const TCommandTable &ATable, const QString &AName)
{
  if (AName == QLatin1String("help") || AName == QLatin1String("h"))
    return &HelpRow;
  for (const TOptionRow &row : ATable.Options)
    for (const char *name : row.Names)
      if (AName == QLatin1String(name))
        return &row;
  return nullptr;
}

// Qt's wording, as one line of ours: "Missing value after '--exclude'."
std::string ProblemText(const QCommandLineParser &AParser)
{
  const QStringList unknown = AParser.unknownOptionNames();
  if (!unknown.isEmpty())
    return "unknown option '" + Dashed(ToBytes(unknown.first())) + "'";
  std::string text = ToBytes(AParser.errorText());
  if (!text.empty() && text.back() == '.')
    text.pop_back();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

} // namespace

bool TParsedCommand::IsSet(const char *AName) const
{
  return std::find(FOrder.begin(), FOrder.end(), AName) != FOrder.end();
}

std::optional<std::string> TParsedCommand::Value(const char *AName) const
{
  std::optional<std::string> value;
  for (const auto &[name, text] : FValues)
    if (name == AName)
      value = text;
  return value;
}

std::vector<std::string> TParsedCommand::Values(const char *AName) const
{
  std::vector<std::string> values;
  for (const auto &[name, text] : FValues)
    if (name == AName)
      values.push_back(text);
  return values;
}

std::optional<bool> TParsedCommand::LastOf(const char *AYes, const char *ANo) const
{
  std::optional<bool> last;
  for (const std::string &name : FOrder) {
    if (name == AYes)
      last = true;
    else if (name == ANo)
      last = false;
  }
  return last;
}

TParsedCommand ParseCommand(const TCommandTable &ATable, int AArgc, char **AArgv)
{
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  std::vector<const TOptionRow *> rows;
  for (const TOptionRow &row : ATable.Options)
    rows.push_back(&row);
  rows.push_back(&HelpRow);
  for (const TOptionRow *row : rows) {
    QStringList names;
    for (const char *name : row->Names)
      names.append(QString::fromLatin1(name));
    QCommandLineOption option(names);
    if (row->ValueName != nullptr)
      option.setValueName(QString::fromLatin1(row->ValueName));
    parser.addOption(option);
  }
  QStringList arguments{QString::fromLatin1(Program)};
  for (int i = 0; i < AArgc; ++i)
    arguments.append(FromBytes(AArgv[i]));
  if (!parser.parse(arguments))
    throw EUsageError(ProblemText(parser));

  TParsedCommand result;
  result.FHelp = parser.isSet(QStringLiteral("help"));
  for (const QString &name : parser.optionNames())
    result.FOrder.emplace_back(FindRow(ATable, name)->Names.front());
  // Values in the order given, whichever name each came with.
  QHash<QString, qsizetype> taken;
  for (const QString &name : parser.optionNames()) {
    const TOptionRow *row = FindRow(ATable, name);
    if (row->ValueName == nullptr)
      continue;
    const QString longName = QString::fromLatin1(row->Names.front());
    const QStringList values = parser.values(longName);
    const qsizetype index = taken[longName]++;
    if (index < values.size())
      result.FValues.emplace_back(row->Names.front(), ToBytes(values[index]));
  }
  for (const QString &argument : parser.positionalArguments())
    result.FPositionals.push_back(ToBytes(argument));
  return result;
}

std::string CommandHelp(const TCommandTable &ATable)
{
  return "Usage: " + SynopsisLine(ATable) + "\n" + Wrapped("", ATable.Description, 0) + "\nOptions:\n" +
         OptionLines(ATable) + "\nExit status:\n" + ExitStatusLines(ATable);
}

std::string ProgramUsage()
{
  std::string text = "Usage:\n";
  for (const TCommandTable *table : CommandTables())
    text += "  " + SynopsisLine(*table) + "\n";
  return text + "  " + Program + " --help | --version\n";
}

std::string ProgramHelp()
{
  std::string text = ProgramUsage();
  text += Wrapped("", "Turns Blu-ray movie folders (folders holding BDMV) into UDF disc images and checks images "
                      "against their folders. 'ostrail-cli COMMAND --help' shows one command's options.",
                  0);
  text += "\nOptions:\n";
  text += Wrapped(OptionLabel(HelpRow), "show this help (every command's options) and end", HelpColumn);
  text += Wrapped("      --version", "show the version and end", HelpColumn);
  // One sub-section per command: its heading, what it does, its options.
  for (const TCommandTable *table : CommandTables()) {
    text += '\n';
    text += SynopsisLine(*table) + ":\n";
    text += Wrapped("", table->Description, 2) + "\n";
    text += OptionLines(*table);
    text += "\nExit status of " + std::string(Program) + " " + table->Name + ":\n" + ExitStatusLines(*table);
  }
  return text;
}

std::string ProgramVersion()
{
  return std::string(Program) + " " + ProjectVersion();
}

std::string ProjectVersion()
{
  return OSTRAIL_VERSION;
}

int ReportUsageError(const std::string &ACommand, const std::string &AProblem)
{
  const std::string who = ACommand.empty() ? std::string(Program) : std::string(Program) + " " + ACommand;
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", who.c_str(), AProblem.c_str(), who.c_str());
  return 2;
}
