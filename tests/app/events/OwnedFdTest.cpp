#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "app/events/OwnedFd.h"

namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Each descriptor is closed once, by whichever owner holds it last, and a move-assignment
// closes what the target held before.
TEST(OwnedFd, ClosesWhatItHoldsOnceAndMovesHandOverTheDuty) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  {
    app::OwnedFd reader(ends[0]);
    app::OwnedFd writer(ends[1]);
    app::OwnedFd taken(std::move(reader));
    EXPECT_FALSE(reader);
    EXPECT_EQ(taken.get(), ends[0]);
    { app::OwnedFd moved = std::move(writer); }
    EXPECT_FALSE(isOpen(ends[1])) << "closed by the owner it moved to";
    EXPECT_TRUE(isOpen(ends[0]));
    taken = app::OwnedFd();
    EXPECT_FALSE(isOpen(ends[0])) << "closed when its owner took another";
  }
  EXPECT_FALSE(app::OwnedFd(-5)) << "a failed call's result holds nothing";
}

}  // namespace
