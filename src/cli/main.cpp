#include "cli/Commands.h"

#include <cstdio>
#include <cstring>

namespace {

void PrintUsage(FILE *AOut)
{
  std::fputs("Usage:\n"
             "  ostrail-cli image [--udf-revision default|max|1.02|1.50|2.00|2.01|2.50]\n"
             "                    [--volume-name NAME] FOLDER IMAGE\n"
             "  ostrail-cli batch [-o OUTDIR] [--space-to-dot | --no-space-to-dot]\n"
             "                    [--complete-bdmv | --no-complete-bdmv] [--keep-going]\n"
             "                    [--dry-run] FOLDER...\n"
             "Images are UDF 2.50 unless --udf-revision says otherwise; 'default' is the\n"
             "image service's own default, UDF 1.02.\n",
             AOut);
}

} // namespace

int main(int argc, char **argv)
{
  if (argc < 2) {
    PrintUsage(stdout);
    return 2;
  }
  if (std::strcmp(argv[1], "image") == 0)
    return RunImageCommand(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "batch") == 0)
    return RunBatchCommand(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  std::fprintf(stderr, "ostrail-cli: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
