// SPDX-License-Identifier: GPL-3.0-or-later
// The option tables of ostrail-cli's sub-commands.
//
// Adding an option to a sub-command:
//  1. add a TOptionRow to that sub-command's table below: long name first
//     (then a one-letter alias if any), the value's name or nullptr for a
//     switch, one sentence of help. Parsing, `COMMAND --help`, the program's
//     --help and the manual page follow from the row.
//  2. read it where the sub-command turns its TParsedCommand into options:
//     ParseImageArguments (ImageCommand.cpp), ParseBatchArguments
//     (BatchArguments.cpp), ParseVerifyArguments (VerifyCommand.cpp), with
//     IsSet / Value / Values / LastOf and the long name.
//  3. offer it in packaging/ostrail-cli.bash-completion (the sub-command's
//     options, and the value-taking list if it takes one);
//     tests/cli/completion_test.sh fails until the two agree both ways.
// Keep help texts free of double spaces and of a colon at a line's end: the
// manual page generator reads those as layout.

#include "cli/CommandTables.h"

#include <span>

namespace {

// Rows several sub-commands share.
const TOptionRow JsonRow{{"json"},
                         nullptr,
                         "report every event as one JSON object per line on stdout (JSON Lines; the README lists "
                         "the fields) and show no progress on stderr"};

const TOptionRow ClaimTimeoutRow{
    {"claim-timeout"},
    "DURATION",
    "take over another host's claim on an image once its heartbeat is older than DURATION and than three of "
    "its holder's heartbeats, or as far in the future (seconds, or with s, m or h; 10m unless given); a claim "
    "on this host is taken over as soon as its process has ended, never while it runs"};

const TOptionRow ExcludeRow{
    {"exclude"},
    "PATTERN",
    "leave out what PATTERN matches, letter case aside: a name at any depth (AACS, *.txt) or, with '/', a "
    "path relative to the movie folder (BDMV/JAR/*); repeatable"};

const TOptionRow MaxSizeRow{
    {"max-size"},
    "SIZE",
    "no image may be larger than SIZE: bytes with a unit (25GB, 23.3GiB, 700M; kB, MB, GB, TB count in 1000s, K, "
    "M, G, T and KiB, MiB, GiB, TiB in 1024s) or a disc, bd25, bd50, bd66, bd100 or bd128 (its capacity); a "
    "larger image fails before a byte is written, naming the excess and its largest files"};

const TOptionRow NoShareSsifRow{
    {"no-share-ssif"},
    nullptr,
    "store each 3D clip's .ssif in full, as a second copy of its two streams, instead of once with them as on "
    "the disc"};

const TOptionRow RevisionRow{
    {"udf-revision"},
    "REV",
    "UDF revision of the image: default, max, 1.02, 1.50, 2.00, 2.01 or 2.50 (2.50 unless given); "
    "'default' is the image service's default, UDF 1.02, 'max' the highest revision it supports, 2.50"};

const TOptionRow VolumeNameRow{
    {"volume-name"},
    "NAME",
    "volume name: whole in the logical volume identifier (126 Latin-1 or 63 other characters), as much as "
    "fits (30 or 15) in the primary volume identifier; 'auto' takes the disc's title from "
    "BDMV/META/DL/bdmt_*.xml, else FOLDER's name"};

TOptionRow QuietRow(const char *AWhat)
{
  return {{"quiet", "q"}, nullptr, AWhat};
}

// Ending by a signal, for a command that writes images: it cleans up first.
const TExitStatusRow WritingSignalStatuses[] = {
    {"129, 130, 143",
     "ended by SIGHUP, SIGINT or SIGTERM (a closed terminal, Ctrl+C, kill) after cleaning up (an unfinished "
     "image is removed): "
     "the program ends by that signal, which a shell shows as 128 plus its number; a signal ignored at start "
     "(nohup) stays ignored"},
    {"141", "ended by SIGPIPE after cleaning up: the output was closed (| head)"},
};
// The same for a command that writes nothing, so has nothing to clean up.
const TExitStatusRow ReadingSignalStatuses[] = {
    {"129, 130, 143",
     "ended by SIGHUP, SIGINT or SIGTERM (a closed terminal, Ctrl+C, kill), which stop it at the next check: "
     "the program ends by that signal, which a shell shows as 128 plus its number; a signal ignored at start "
     "(nohup) stays ignored"},
    {"141", "ended by SIGPIPE: the output was closed (| head)"},
};

std::vector<TExitStatusRow> WithSignals(std::vector<TExitStatusRow> AStatuses,
                                        std::span<const TExitStatusRow> ASignalStatuses)
{
  AStatuses.insert(AStatuses.end(), ASignalStatuses.begin(), ASignalStatuses.end());
  return AStatuses;
}

} // namespace

const TCommandTable &ImageCommandTable()
{
  static const TCommandTable table{
      "image",
      "FOLDER IMAGE",
      "Writes a UDF image of FOLDER's contents to IMAGE, revision 2.50 and volume name BDAREA unless given. "
      "The image is written under a hidden temporary name beside IMAGE and takes its name only once it is "
      "complete and flushed to the disk. Only an earlier disc image or an empty file at IMAGE is replaced.",
      {
          RevisionRow,
          VolumeNameRow,
          ExcludeRow,
          MaxSizeRow,
          {{"verify"},
           nullptr,
           "check the image against FOLDER (as 'ostrail-cli verify' does) before it takes its name; a failed "
           "check fails the command and keeps an earlier image"},
          NoShareSsifRow,
          QuietRow("no progress line and no notes (a shortened volume name, files left out); warnings and errors "
                   "still print"),
          ClaimTimeoutRow,
          JsonRow,
      },
      WithSignals({{"0", "the image was written"},
                   {"1", "the image could not be written; the message names the file and the reason; or another "
                         "live worker is building it"},
                   {"2", "wrong command line"}},
                  WritingSignalStatuses),
  };
  return table;
}

const TCommandTable &BatchCommandTable()
{
  static const TCommandTable table{
      "batch",
      "FOLDER...",
      "Searches every FOLDER at any depth for movie folders (folders holding BDMV) and writes one UDF 2.50 "
      "image per movie into OUTDIR, named after the movie folder. Options not given take the values the "
      "Ostrail window stored (~/.config/Ostrail/Ostrail.ini); the command line never changes them.",
      {
          {{"output", "o"}, "OUTDIR", "folder the images go to (the window's output folder unless given)"},
          {{"space-to-dot"}, nullptr, "every space of an image's name becomes a dot"},
          {{"no-space-to-dot"}, nullptr, "image names keep their spaces"},
          {{"complete-bdmv"},
           nullptr,
           "create the standard BDMV sub-folders a movie folder lacks first; what cannot be created there is "
           "added to the image alone, empty"},
          {{"no-complete-bdmv"}, nullptr, "image the movie folders as they are"},
          {{"keep-going"},
           nullptr,
           "a failed movie does not end the run: the failure is shown at once and the run goes on with the "
           "next movie"},
          {{"volume-name"},
           "auto|BDAREA",
           "'auto' labels each image after its disc's title (else its folder's name), 'BDAREA' labels every "
           "image BDAREA"},
          ExcludeRow,
          {{"verify"},
           nullptr,
           "check every image against its movie folder (as 'ostrail-cli verify' does) before it takes its name"},
          {{"no-verify"}, nullptr, "do not check the images"},
          MaxSizeRow,
          {{"dry-run"},
           nullptr,
           "list the movies with their image names, sizes and the smallest disc each fits on, and the total; "
           "write nothing"},
          NoShareSsifRow,
          QuietRow("no job list, progress line or notes, and a summary of only the movies not imaged; warnings "
                   "and errors still print"),
          {{"skip-existing"},
           nullptr,
           "keep an image that stands complete under its name when it is up to date: its record names its movie "
           "and the options of this run, and the names, sizes and modification times its own directory records "
           "are its movie folder's as it is now; with --verify a kept image is checked and built again only when "
           "the check fails"},
          ClaimTimeoutRow,
          JsonRow,
      },
      WithSignals({{"0", "every movie was imaged or skipped (another worker's, or kept by --skip-existing)"},
                   {"1", "a movie failed or was not started, or no movie folder was found"},
                   {"2", "wrong command line, or a FOLDER that is not a folder"}},
                  WritingSignalStatuses),
  };
  return table;
}

const TCommandTable &VerifyCommandTable()
{
  static const TCommandTable table{
      "verify",
      "IMAGE FOLDER",
      "Checks that IMAGE holds exactly FOLDER's files and folders (names, sizes, bytes, modification times) as "
      "libudfread reads it, that its UDF structure is sound, and that libbluray plays it as it plays the "
      "folder. Give the options the image was made with. The differences are listed on stdout.",
      {
          QuietRow("no progress line and no notes; on failure only a one-line verdict, on stderr"),
          ExcludeRow,
          {{"complete-bdmv"},
           nullptr,
           "expect the standard BDMV folders FOLDER lacks in the image, empty, as a batch with BDMV completion "
           "adds them"},
          {{"volume-name"},
           "NAME",
           "the volume name the image was made with ('auto' as 'image --volume-name auto' derives it from FOLDER); "
           "the logical volume, primary volume and file set identifiers must hold it. Without it the label is "
           "printed as a note"},
          JsonRow,
      },
      WithSignals({{"0", "IMAGE holds exactly FOLDER"},
                   {"1", "it does not"},
                   {"2", "wrong command line, or an image or folder that cannot be opened"}},
                  ReadingSignalStatuses),
  };
  return table;
}

const TCommandTable &MountCommandTable()
{
  static const TCommandTable table{
      "mount",
      "FOLDER... MOUNTPOINT",
      "Serves every movie folder found in the FOLDERs as a read-only file system at MOUNTPOINT (FUSE): one "
      "NAME.iso per movie, named as 'batch -o MOUNTPOINT' names the images, each holding exactly the bytes "
      "'ostrail-cli image' writes with the same options, read from the movie's files when asked for and "
      "never written to any disk. Movies added or removed show up when the folder is listed again. "
      "Unmount with 'fusermount3 -u MOUNTPOINT', SIGTERM or SIGINT. MOUNTPOINT must be an empty folder.",
      {
          RevisionRow,
          VolumeNameRow,
          ExcludeRow,
          {{"max-size"},
           "SIZE",
           "serve no image larger than SIZE (as for batch: 25GB, 23.3GiB, bd25, bd50, ...); a larger movie is not "
           "listed, and the log says why"},
          NoShareSsifRow,
          {{"space-to-dot"}, nullptr, "every space of an image's name becomes a dot"},
          {{"no-space-to-dot"}, nullptr, "image names keep their spaces"},
          {{"foreground", "f"}, nullptr, "stay in the foreground and show messages on stderr until unmounted"},
          {{"options", "o"},
           "OPTIONS",
           "mount options, separated by commas; allow_other lets every user read the images (for users other "
           "than root only where /etc/fuse.conf holds user_allow_other); ro is always in force"},
      },
      {{"0", "mounted (in the background), or unmounted cleanly (in the foreground)"},
       {"1", "the mount failed; the message says why"},
       {"2", "wrong command line, or a FOLDER or MOUNTPOINT that cannot be used"}},
  };
  return table;
}

std::vector<const TCommandTable *> CommandTables()
{
  return {&ImageCommandTable(), &BatchCommandTable(), &VerifyCommandTable(), &MountCommandTable()};
}
