// The page's storage of the ranking, shared by the tabs of the game, and what the page shows
// beside the ranking screen (platform/web_device.cpp, its browser side in web/page_device.js).
// Only the page's own files include this.
#pragma once

// Before a save: other tabs of the game share the stored ranking, and each holds a copy of its
// own. Takes the tabs' lock on the storage and reads again what they stored, waiting for both
// (through Asyncify), so that the save goes on from the ranking stored last. Returns false, at
// once and holding nothing, without a stored ranking or where the browser has no such lock.
bool BeginBrowserSave();
// After a save that failed: gives the lock back, storing nothing.
void EndBrowserSave();
// Stores what the game has just saved in the browser's storage (IndexedDB); a lock that
// BeginBrowserSave took is given back once it is stored.
void FlushBrowserStorage();
// After every pass: whether the ranking screen (a run's end) is up, for the page's controls that
// belong to it (sending the run to a ranking server).
void ShowBrowserRankingScreen(bool shown);
