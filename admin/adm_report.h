// admin/adm_report.h: the subcommand `kestrel report`: the installation's
// status as one self-contained HTML page, meant to be written by cron into
// a web root every few minutes.
//
//   kestrel report --html FILE|- [--days N] [--wait SECONDS]
//
// The page holds what an administrator looks at first: the check's findings
// (as `kestrel check`), each gateway's queue with its counts by age and
// destination (as `queue shape`) and its totals (as `queue list`), the held
// messages, the dead letters (as `dead list`), and the activity summary of the last N days (7 by default,
// today among them; as `log summary --since`) with its chart (as `log chart`)
// drawn in. It needs no network and no script: its style sheet and the
// chart's SVG are inside it, and it reads at 1280 pixels and at a phone's
// width (tables scroll inside their box on a narrow screen).
//
// The figures carry data-k attributes ("queue.SMTP.pending",
// "age.VOXA.total.3", "log.SMTP.delivered", "check.errors", "dead.count"
// ...), the held messages' rows data-held="NUMBER" and the dead letters'
// data-dead="NUMBER", so that a program can read them from the page's DOM.
//
// The queues are read as `queue list` reads them. FILE is a host path, or a
// DOS path on the drive table; it is written whole under a fresh name beside
// it and renamed over the old page, so a web server never serves half a page.
//
// Contract with the dispatcher as for the other subcommands
// (admin/adm_log.h). Exit status: 0 written; 1 written, but a queue or the
// log could not be read (the page says which), or the page could not be
// written; 2 wrong command line; 3 no common area. No lock is taken, so
// writing the page never turns a poll away.
#pragma once

#include "admin/adm_inst.h"

[[nodiscard]] int Adm_ReportMain(int argc, char** argv, const AdmOptions& options, AdmInstall* install) noexcept;
