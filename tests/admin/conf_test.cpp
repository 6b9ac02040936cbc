// Tests of the administration command's configuration file: its lines, and
// `kestrel setup` writing it so that later commands find the installation
// from anywhere, without KESTREL_DRIVES.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "admin/adm_conf.h"
#include "tests/e2e/installation.h"

namespace {

using e2e::Installation;
using kestrel_test::RunResult;

TEST(Adm_ParseConfig, ReadsEveryKeyAndNamesTheWrongLine) {
  struct Case {
    const char* label;
    const char* text;
    bool ok;
    const char* problem;  // the start of the problem after "F:"
  } cases[] = {
      {"every key, comments, blanks and CR LF",
       "# comment\r\n\r\ndrives = C=/srv/c;M=/srv/m\r\n  smtp-gateway=C:\\GW\\SMTP\nvoxa-gateway = C:\\GW\\VXA\n"
       "mail-drive = n:\n",
       true, ""},
      {"no equals sign", "drives = C=/\nsmtp-gateway C:\\GW\n", false, "2: not a line KEY = VALUE"},
      {"unknown key", "gateway = C:\\GW\n", false, "1: unknown key gateway"},
      {"mail drive not a letter", "mail-drive = MM\n", false, "1: mail-drive takes a drive letter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AdmConfig config;
    std::string problem;
    EXPECT_EQ(c.ok, Adm_ParseConfig(c.text, "F", &config, &problem));
    EXPECT_EQ(0u, problem.find(c.ok ? "" : std::string("F:") + c.problem)) << problem;
    if (c.ok) {
      EXPECT_EQ("C=/srv/c;M=/srv/m", config.drives);
      EXPECT_EQ("C:\\GW\\SMTP", config.smtp_gateway);
      EXPECT_EQ("C:\\GW\\VXA", config.voxa_gateway);
      EXPECT_EQ('N', config.mail_drive);
    }
  }
}

class KestrelSetupTest : public ::testing::Test {
 protected:
  // kestrel with the configuration file conf_ named by KESTREL_CONFIG.
  RunResult Kestrel(const std::vector<std::string>& args, const std::string& cwd, const std::string& drives) {
    return kestrel_test::RunProgram(kestrel_test::BuiltProgram("kestrel"), args, cwd, drives, 120,
                                    {"KESTREL_CONFIG=" + conf_});
  }

  Installation site_;
  // Its directory does not exist yet: setup makes it.
  const std::string conf_ = site_.drive().host("etc/kestrel/kestrel.conf");
};

TEST_F(KestrelSetupTest, WrittenInTheSmtpGatewayItFindsTheInstallationFromAnywhere) {
  site_.Post("M1", e2e::Outgoing{.to = {"SMTP:ann@example.com"}, .subject = "Queued"});
  ASSERT_EQ(0, site_.Run("VOXA").status);  // stores the message in the SMTP queue

  const RunResult setup = Kestrel({"setup"}, site_.drive().host("c/SMTPGW"), site_.drive().drives_spec());
  ASSERT_EQ(0, setup.status) << setup.err;
  const std::string text = site_.drive().Read("etc/kestrel/kestrel.conf");
  EXPECT_NE(std::string::npos, text.find("drives = " + site_.drive().drives_spec() + "\n")) << text;
  EXPECT_NE(std::string::npos, text.find("smtp-gateway = C:\\SMTPGW\n")) << text;
  EXPECT_NE(std::string::npos, text.find("voxa-gateway = C:\\VOXAGW\n")) << text;
  EXPECT_NE(std::string::npos, setup.out.find("wrote " + conf_)) << setup.out;

  // Outside every drive, without KESTREL_DRIVES: the same queue as in the
  // gateway directory.
  const RunResult here =
      Kestrel({"queue", "list", "--json"}, site_.drive().host("c/SMTPGW"), site_.drive().drives_spec());
  const RunResult anywhere = Kestrel({"queue", "list", "--json"}, "/", "");
  ASSERT_EQ(0, anywhere.status) << anywhere.err;
  // The same listing but for the ages, which two runs may see a second
  // apart.
  auto without_ages = [](const std::string& out) {
    nlohmann::json j = nlohmann::json::parse(out);
    for (auto& m : j["messages"]) m.erase("age_seconds");
    return j;
  };
  EXPECT_EQ(without_ages(here.out), without_ages(anywhere.out));
  EXPECT_NE(std::string::npos, anywhere.out.find("\"Queued\""));
  const RunResult check = Kestrel({"check"}, "/", "");
  EXPECT_NE(std::string::npos, check.out.find("the configuration file " + conf_ + " maps C: ")) << check.out;
  EXPECT_NE(std::string::npos, check.out.find("C:\\SMTPGW\\SMTPGET.INI: CallingGateway=SMTP")) << check.out;
}

TEST_F(KestrelSetupTest, WhatTheCommandIsToldStandsBeforeTheFile) {
  ASSERT_EQ(0, Kestrel({"setup"}, site_.drive().host("c/SMTPGW"), site_.drive().drives_spec()).status);
  // Started in the VOXA gateway's directory, that gateway is read.
  const RunResult voxa = Kestrel({"check"}, site_.drive().host("c/VOXAGW"), "");
  EXPECT_NE(std::string::npos, voxa.out.find("C:\\VOXAGW\\SMTPGET.INI: CallingGateway=VOXA")) << voxa.out;
  // The file tells the SMTP gateway, which nothing else here does.
  EXPECT_NE(std::string::npos, voxa.out.find("C:\\SMTPGW\\SMTPGET.INI: CallingGateway=SMTP")) << voxa.out;
  EXPECT_NE(std::string::npos, voxa.out.find("ok      config         " + conf_ +
                                             " names the SMTP gateway C:\\SMTPGW and the VOXA gateway C:\\VOXAGW"))
      << voxa.out;
  // A file whose VOXA gateway is not the one KSCOMMON.INI names is stale.
  std::string text = site_.drive().Read("etc/kestrel/kestrel.conf");
  text.replace(text.find("voxa-gateway = C:\\VOXAGW"), 24, "voxa-gateway = C:\\OLDVXA");
  site_.drive().Write("etc/kestrel/kestrel.conf", text);
  const RunResult stale = Kestrel({"check"}, "/", "");
  EXPECT_EQ(1, stale.status) << stale.out;
  EXPECT_NE(std::string::npos, stale.out.find("warning config         " + conf_ +
                                              " names the VOXA gateway C:\\OLDVXA, but VOXAGatewayINI lies in "
                                              "C:\\VOXAGW; do: run kestrel setup again"))
      << stale.out;
  // KESTREL_DRIVES in the environment stands before the file's table: here
  // it maps only M:, on which the file's gateway does not lie.
  const RunResult drives = Kestrel({"queue", "list"}, "/", "M=" + site_.drive().host("post"));
  EXPECT_EQ(3, drives.status);
  EXPECT_NE(std::string::npos, drives.err.find("C:\\SMTPGW lies on drive C:, which the drive table does not map"))
      << drives.err;
}

TEST_F(KestrelSetupTest, AFileNamedButMissingOrWrongStopsTheCommand) {
  const RunResult missing = Kestrel({"queue", "list"}, "/", "");
  EXPECT_EQ(3, missing.status);
  EXPECT_EQ("kestrel: the configuration file " + conf_ + " does not exist (DOS error 2)\n", missing.err);
  site_.drive().Write("etc/kestrel/kestrel.conf", "drives = C\n");
  const RunResult malformed = Kestrel({"queue", "list"}, "/", "");
  EXPECT_EQ(3, malformed.status);
  EXPECT_NE(std::string::npos, malformed.err.find("the drive table \"C\" is malformed")) << malformed.err;
  // The default file of the machine is not looked for when KESTREL_CONFIG
  // is empty (as in every other test); setup then needs --config.
  const RunResult none = kestrel_test::RunProgram(kestrel_test::BuiltProgram("kestrel"), {"setup"},
                                                  site_.drive().host("c/SMTPGW"), site_.drive().drives_spec());
  EXPECT_EQ(2, none.status);
  EXPECT_NE(std::string::npos, none.err.find("give --config FILE")) << none.err;
}

}  // namespace
