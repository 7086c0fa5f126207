// A headless game driven pass by pass from replay text, for tests that read the game's state
// between passes. Runs in the source folder, so the real pictures and sounds load; the ranking
// goes to a file of the test's own.
#pragma once

#include <gtest/gtest.h>

#include "tests/temp_folder.h"

#include <cstdio>
#include <string>
#include <vector>

#include "game/game.h"
#include "game/replay.h"
#include "platform/kit.h"
#include "platform/kit_driver.h"

struct GameSession {
    Kit kit;
    Game game;
    Replay replay;
    uint32_t pass = 0;  // the last pass run
    LoopEnd end = LoopEnd::None;
    std::vector<int> cueLog;  // every cue started, in order, as pass * 10 + cue

    // `device`: one of the test's own in place of the headless device.
    explicit GameSession(const std::string& replayText = "", Device* device = nullptr)
        : kit(KitOptions{.headless = true, .player = {}, .device = device, .folder = {}}) {
        std::string error;
        EXPECT_TRUE(ParseReplay(replayText, "test replay", replay, error)) << error;
        game.scorePath = TempFolder() + "tumblerun-session-score.dat";
        std::remove(game.scorePath.c_str());
        Scripted(kit).active = true;
        SetUpKit(kit);
    }

    // Runs one pass; false once the loop has ended.
    bool Step() {
        if (end != LoopEnd::None) return false;
        ++pass;
        BeginPass(kit);
        ApplyReplayEvents(replay, pass, Scripted(kit));
        end = RunPass(game, kit);
        for (int i = 0; i < game.startedCues.count; ++i)
            cueLog.push_back(static_cast<int>(pass) * 10 + static_cast<int>(game.startedCues.cues[i]));
        return end == LoopEnd::None;
    }

    // Runs passes until `last` has run (or the loop ends).
    void RunThrough(uint32_t last) {
        while (pass < last && Step()) {
        }
    }

    // Runs until the state is `state` at the end of a pass; false if it never comes within `limit`.
    bool RunUntilState(GameState state, uint32_t limit = 100000) {
        while (game.state != state) {
            if (pass >= limit || !Step()) return false;
        }
        return true;
    }
};
