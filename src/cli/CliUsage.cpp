#include "cli/CliUsage.h"

const char *const CliUsage =
    "Usage:\n"
    "  ostrail-cli image [--udf-revision default|max|1.02|1.50|2.00|2.01|2.50]\n"
    "                    [--volume-name NAME] FOLDER IMAGE\n"
    "  ostrail-cli batch [-o OUTDIR] [--space-to-dot | --no-space-to-dot]\n"
    "                    [--complete-bdmv | --no-complete-bdmv] [--dry-run] FOLDER...\n";
