// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliUsage.h"

const char *const CliUsage =
    "Usage:\n"
    "  ostrail-cli image [--udf-revision default|max|1.02|1.50|2.00|2.01|2.50]\n"
    "                    [--volume-name NAME|auto] [--exclude PATTERN]... [--verify]\n"
    "                    FOLDER IMAGE\n"
    "  ostrail-cli batch [-o OUTDIR] [--space-to-dot | --no-space-to-dot]\n"
    "                    [--complete-bdmv | --no-complete-bdmv] [--keep-going]\n"
    "                    [--volume-name auto|BDAREA] [--exclude PATTERN]...\n"
    "                    [--verify | --no-verify] [--dry-run] FOLDER...\n"
    "  ostrail-cli verify [--quiet] [--exclude PATTERN]... [--complete-bdmv]\n"
    "                     IMAGE FOLDER\n"
    "Images are UDF 2.50 unless --udf-revision says otherwise; 'default' is the\n"
    "image service's own default, UDF 1.02.\n";
