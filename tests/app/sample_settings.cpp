/*
 * Fills a PrmBase's parameter commands with the sample run's settings. SetPrmItem converts each
 * text to ANSI, then to item bytes, and stores it under its key in the command's paramMap,
 * replacing any earlier value for that key. ApplySampleRunSettings writes four commands in turn:
 * the program's own command, the mail-server command, the warning-mail command and the
 * current-value-mail command. The interval, SMTP port and warning body come from the settings;
 * every other item is fixed text.
 */
#include "tests/app/sample_settings.h"

#include "common/textconv.h"
#include "model/prmbase.h"
#include "protocol/cmdbase.h"

namespace qz::testing {

void SetPrmItem(CmdBase *cmd, const char *key, const QString &value) {
  cmd->paramMap[key] = TextToItemBytes(WideToAnsi(value));
}

void ApplySampleRunSettings(PrmBase &prm, const SampleRunSettings &settings) {
  CmdBase *own = prm.GetQZ800Prm().get();
  SetPrmItem(own, "MonitorInterval", QString::number(settings.interval));
  SetPrmItem(own, "SendMonitoringFile", QStringLiteral("1"));
  SetPrmItem(own, "SaveMonitoringFile", QStringLiteral("1"));
  CmdBase *nsrv = prm.GetNSRV().get();
  SetPrmItem(nsrv, "SMTPSV", QStringLiteral("127.0.0.1"));
  SetPrmItem(nsrv, "SMTPPT", QString::number(settings.smtpPort));
  SetPrmItem(nsrv, "FROM", QStringLiteral("logger@example.jp"));
  CmdBase *warp = prm.GetWARP().get();
  SetPrmItem(warp, "ENABLE", QStringLiteral("1"));
  SetPrmItem(warp, "ROUTE", QStringLiteral("0"));
  SetPrmItem(warp, "TO1", QStringLiteral("warn@example.jp"));
  SetPrmItem(warp, "SBJ", QStringLiteral("警報メール"));
  SetPrmItem(warp, "BODY", settings.warningBody);
  CmdBase *curp = prm.GetCURP().get();
  SetPrmItem(curp, "ENABLE", QStringLiteral("1"));
  SetPrmItem(curp, "INT", QStringLiteral("1"));
  SetPrmItem(curp, "ROUTE", QStringLiteral("0"));
  SetPrmItem(curp, "TO1", QStringLiteral("cur@example.jp"));
  SetPrmItem(curp, "SBJ", QStringLiteral("現在値"));
  SetPrmItem(curp, "ATTACH", QStringLiteral("cur_*H*i*s.xml"));
}

}  // namespace qz::testing
