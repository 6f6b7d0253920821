/*
 * Pins how the display server is chosen from an explicit option and an environment string, and
 * which socket names count as given. The functions under test take the environment value as an
 * argument, so no case has to change the process environment.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/DisplayChoice.h"

namespace {

using app::DisplayServer;

TEST(DisplayChoice, TheOptionWinsOverTheEnvironmentWhichWinsOverTheSearch) {
  struct Case {
    DisplayServer option;
    const char* environment;
    DisplayServer chosen;
    // Set only where the environment value decides and is not recognised: "mir" warns under
    // Automatic, but not under X11, where the option has already settled the matter.
    bool warns;
  } cases[] = {
      {DisplayServer::Automatic, nullptr, DisplayServer::Automatic, false},
      {DisplayServer::Automatic, "", DisplayServer::Automatic, false},
      {DisplayServer::Automatic, "wayland", DisplayServer::Wayland, false},
      {DisplayServer::Automatic, "x11", DisplayServer::X11, false},
      {DisplayServer::X11, "wayland", DisplayServer::X11, false},
      {DisplayServer::Wayland, "x11", DisplayServer::Wayland, false},
      // A bad value in the environment is ignored with a word, not a failed start.
      {DisplayServer::Automatic, "Wayland", DisplayServer::Automatic, true},
      {DisplayServer::Automatic, "mir", DisplayServer::Automatic, true},
      {DisplayServer::X11, "mir", DisplayServer::X11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("environment ") + (c.environment ? c.environment : "(unset)"));
    const app::DisplayServerChoice choice = app::chooseDisplayServer(c.option, c.environment);
    EXPECT_EQ(choice.server, c.chosen);
    EXPECT_EQ(!choice.warning.empty(), c.warns) << choice.warning;
    if (c.warns) {
      // The search needs a non-null string, which holds because both rows that warn carry an
      // environment value.
      EXPECT_NE(choice.warning.find(c.environment), std::string::npos) << choice.warning;
    }
  }
}

TEST(DisplayChoice, OnlyANamedSocketIsTried) {
  EXPECT_FALSE(app::waylandNamed(nullptr));
  EXPECT_FALSE(app::waylandNamed(""));
  EXPECT_TRUE(app::waylandNamed("wayland-1"));
  EXPECT_TRUE(app::waylandNamed("/run/user/0/wayland-1"));
}

}  // namespace
