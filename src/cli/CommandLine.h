// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one option parser of ostrail-cli's sub-commands. Each sub-command is
// described by a TCommandTable (src/cli/CommandTables.cpp): its arguments,
// what it does, one TOptionRow per option and its exit statuses. From that
// table come the parsing (QCommandLineParser: --opt=value, --opt value,
// -oDIR, -o DIR, -- alike for every option), `COMMAND --help`, the program's
// --help (and so the manual page, made from it) and the usage errors; the
// bash completion is tested against the same tables.

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A command line the sub-command cannot run with; the message names the
// argument and the problem in one line.
class EUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TOptionRow {
  // Long name first, then aliases; a one-letter name takes one dash ("o").
  std::vector<const char *> Names;
  // The value's name in the help ("OUTDIR"); nullptr for a switch.
  const char *ValueName;
  // What the option does, for --help and the manual page (wrapped there).
  const char *Help;
};

struct TExitStatusRow {
  const char *Status; // "0", "130", ...
  const char *Meaning;
};

struct TCommandTable {
  const char *Name;      // "image"
  const char *Arguments; // "FOLDER IMAGE"
  const char *Description;
  std::vector<TOptionRow> Options; // --help is added to every sub-command
  std::vector<TExitStatusRow> ExitStatuses;
};

// What a sub-command was given. Option names are the long names of its table.
class TParsedCommand {
public:
  bool Help() const { return FHelp; }
  bool IsSet(const char *AName) const;
  // The last value given (an option given twice: the later one wins).
  std::optional<std::string> Value(const char *AName) const;
  // Every value, in order, for a repeatable option.
  std::vector<std::string> Values(const char *AName) const;
  // Of a pair such as --verify / --no-verify, the one given last: true for
  // AYes, false for ANo, nothing when neither was given.
  std::optional<bool> LastOf(const char *AYes, const char *ANo) const;
  const std::vector<std::string> &Positionals() const { return FPositionals; }

private:
  friend TParsedCommand ParseCommand(const TCommandTable &, int, char **);
  bool FHelp = false;
  std::vector<std::string> FOrder; // long names as given, once per use
  std::vector<std::pair<std::string, std::string>> FValues;
  std::vector<std::string> FPositionals;
};

// Parses the arguments after the sub-command's name. Arguments are bytes:
// values and positionals come back exactly as given, valid UTF-8 or not.
// Throws EUsageError for an unknown option, a missing or unexpected value.
TParsedCommand ParseCommand(const TCommandTable &ATable, int AArgc, char **AArgv);

// `ostrail-cli COMMAND --help`.
std::string CommandHelp(const TCommandTable &ATable);
// `ostrail-cli --help`: the synopsis, then every sub-command's options and
// exit statuses (the manual page is made from this text).
std::string ProgramHelp();
// The synopsis alone, for a command line without a sub-command.
std::string ProgramUsage();
// "ostrail-cli 0.1.0".
std::string ProgramVersion();
// "0.1.0": the project's version, as the build was configured with.
std::string ProjectVersion();

// The two lines of a usage error: "ostrail-cli COMMAND: PROBLEM" and where to
// read more; ACommand empty for the program itself. Returns the exit status, 2.
int ReportUsageError(const std::string &ACommand, const std::string &AProblem);
