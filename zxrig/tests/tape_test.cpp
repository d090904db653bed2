#include "zxrig.h"

#include <gtest/gtest.h>

using namespace zxrig;

TEST(Tape, EarLevelFollowsPulses) {
    Machine m;
    m.set_tape({100, 50, 0, 10}, true, 1000);
    struct {
        uint64_t t;
        bool level;
    } cases[] = {{0, true},     {1099, true},  {1100, false}, {1149, false},
                 {1150, false}, {1159, false}, {1160, true},  {999999, true}};
    for (auto c : cases)
        EXPECT_EQ(m.ear_at(c.t), c.level) << c.t;
    EXPECT_EQ(m.tape_end(), 1160u);
}

TEST(Tape, TurboPulsesLayout) {
    auto p = turbo_pulses({0xFF, 0x01}, 1000, 10);
    ASSERT_EQ(p.size(), 10u + 2 + 32 + 1);
    EXPECT_EQ(p[0], 2168u);
    EXPECT_EQ(p[9], 2168u);
    EXPECT_EQ(p[10], 667u);
    EXPECT_EQ(p[11], 735u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[12 + i], 1036u);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(p[28 + i], 518u);
    EXPECT_EQ(p[42], 1036u);
    EXPECT_EQ(p[43], 1036u);
    EXPECT_EQ(p[44], 3500000u);
    EXPECT_EQ(turbo_pulses({0x00}, 0, 1).size(), 1u + 2 + 16);
}
