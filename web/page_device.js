// The browser half of platform/web_device.cpp: canvas, keys, pads, Web Audio, storage, and the
// page's replay and trace interface. Runs before the game's module starts (--pre-js).
//
// URL parameters (all optional):
//   replay=URL    play that replay file (keys, clock and close come from it, as --replay)
//   fast=1        no pacing: as fast as the browser runs (with replay: a test at full speed)
//   trace=1       write the trace (as --trace); Module.tumblerun.trace holds it once the game ends
//   frames=N      stop after N frames (as --frames)
//   pause=N,M     stop at those passes with their picture on the canvas until resume() is called
//   record=1      record the session (as --record); Module.tumblerun.recording holds it once the game ends
//   board=URL     a ranking server to send a run to (index.html reads it, and may have one built in;
//                 none while a replay plays): Submit sends lastRun(), the session as the game keeps
//                 it at every run's end; record=1 keeps none (the game keeps no last run under
//                 --record), so with it the page offers no Submit
// A replay run keeps its ranking in memory, starting empty, and never touches the stored one.
'use strict';

(function () {
  const params = new URLSearchParams(typeof location === 'undefined' ? '' : location.search);
  const number = (name) => {
    const value = params.get(name);
    return value !== null && /^[1-9][0-9]{0,9}$/.test(value) ? value : null;
  };
  const replayUrl = params.get('replay');
  const recording = params.get('record') === '1';
  const pauses = new Set((params.get('pause') || '').split(',').filter((s) => /^[0-9]+$/.test(s)).map(Number));

  // KeyboardEvent.code to the SDL scancode (the USB usage) of the same physical key; the game's
  // key table goes on from there as on the desktop.
  const scancodes = {
    Enter: 40, Escape: 41, Backspace: 42, Tab: 43, Space: 44, Minus: 45, Equal: 46, BracketLeft: 47,
    BracketRight: 48, Backslash: 49, Semicolon: 51, Quote: 52, Backquote: 53, Comma: 54, Period: 55,
    Slash: 56, CapsLock: 57, PrintScreen: 70, ScrollLock: 71, Pause: 72, Insert: 73, Home: 74,
    PageUp: 75, Delete: 76, End: 77, PageDown: 78, ArrowRight: 79, ArrowLeft: 80, ArrowDown: 81,
    ArrowUp: 82, NumLock: 83, NumpadDivide: 84, NumpadMultiply: 85, NumpadSubtract: 86, NumpadAdd: 87,
    NumpadEnter: 88, Numpad0: 98, NumpadDecimal: 99, IntlBackslash: 100, ContextMenu: 101,
    NumpadEqual: 103, F13: 104, F14: 105, F15: 106, AudioVolumeMute: 127, AudioVolumeUp: 128,
    AudioVolumeDown: 129, NumpadComma: 133, IntlRo: 135, KanaMode: 136, IntlYen: 137, Convert: 138,
    NonConvert: 139, ControlLeft: 224, ShiftLeft: 225, AltLeft: 226, MetaLeft: 227, ControlRight: 228,
    ShiftRight: 229, AltRight: 230, MetaRight: 231,
  };
  for (let i = 0; i < 26; ++i) scancodes['Key' + String.fromCharCode(65 + i)] = 4 + i;
  for (let i = 1; i <= 9; ++i) scancodes['Digit' + i] = 29 + i;
  scancodes.Digit0 = 39;
  for (let i = 1; i <= 12; ++i) scancodes['F' + i] = 57 + i;
  for (let i = 1; i <= 9; ++i) scancodes['Numpad' + i] = 88 + i;

  const held = new Uint8Array(512);
  // Keys the page's touch controls hold (index.html), read with the keyboard's in the same pass:
  // a key is down while a key or a finger holds it.
  const touched = new Uint8Array(512);
  const touchScancodes = [];
  let active = true;
  let activeWaiters = [];
  let audio = null;
  let gain = null;
  let muteWhileInactive = true;
  let sounds = [];
  let laterSounds = []; // { id, path } not fetched yet
  const arrived = []; // ids of later sounds whose fetch has ended, for arrivedSound()
  let titleShown = false; // the first title frame is on the canvas: later sounds may come
  let canvas = null;
  let context = null;
  let picture = null;
  let pauseResume = null;
  let releaseSaveLock = null; // gives the tabs' lock on the ranking back (beginSave)
  let rankingPasses = 0; // passes in a row that ended on the ranking screen, up to 2
  const rankingBytes = 40;

  const page = {
    fast: params.get('fast') === '1',
    replay: replayUrl !== null,
    trace: null, // the trace text, once the game has ended (trace=1)
    recording: null, // the recording, once the game has ended (record=1)
    ended: false,
    exitStatus: null,
    pausedAt: 0, // the pass whose picture the canvas holds while paused, else 0
    storage: 'none', // 'indexeddb' once the stored ranking is mounted, 'memory' without storage
    presents: 0, // pictures put on the canvas
    soundsFetched: 0, // sounds fetched after the first title frame whose fetch has ended, come or not
    passes: 0, // passes that have read the held keys; one counted after a key went down has seen it
    drawTimes: [],
    flushes: 0, // saves stored in the browser's storage
    refusals: 0, // files importRanking() refused
    waited: 0, // milliseconds the game spent waiting for the browser (the rest is its own work)
    onRankingScreen: false, // the game's ranking screen is up (after a run), its run kept

    open(volume, mute) {
      canvas = Module.canvas;
      context = canvas && canvas.getContext('2d', { alpha: false });
      if (!context) {
        console.error('tumblerun: this browser gives the page no canvas to draw on');
        return false;
      }
      picture = context.createImageData(640, 480);
      muteWhileInactive = mute;
      try {
        const AudioContextClass = window.AudioContext || window.webkitAudioContext;
        audio = new AudioContextClass();
        gain = audio.createGain();
        gain.gain.value = volume / 100;
        gain.connect(audio.destination);
      } catch (e) {
        console.log('tumblerun: no sound output (' + e + '); playing silently');
        audio = null;
      }
      return true;
    },

    draw(pointer) {
      picture.data.set(HEAPU8.subarray(pointer, pointer + 640 * 480 * 4));
      context.putImageData(picture, 0, 0);
      page.presents++;
      // The first pictures' times, for the start-up budget (the third is the first title frame).
      if (page.drawTimes.length < 3) page.drawTimes.push(performance.now());
      if (page.drawTimes.length === 3 && !titleShown) {
        titleShown = true;
        fetchLaterSounds();
      }
    },

    nextFrame() {
      return waiting(new Promise((resolve) => requestAnimationFrame(resolve)));
    },

    sleep(milliseconds) {
      return waiting(new Promise((resolve) => setTimeout(resolve, milliseconds)));
    },

    isActive() {
      return active;
    },

    whenActive() {
      return new Promise((resolve) => activeWaiters.push(resolve));
    },

    wantsPause(pass) {
      return pauses.has(pass);
    },

    pause(pass) {
      page.pausedAt = pass;
      page.pausedTime = performance.now();
      return new Promise((resolve) => {
        pauseResume = resolve;
      });
    },

    // Lets a run stopped by pause=... go on.
    resume() {
      const resolve = pauseResume;
      pauseResume = null;
      page.pausedAt = 0;
      if (resolve) resolve();
    },

    readKeys(pointer, count) {
      HEAPU8.set(held.subarray(0, count), pointer);
      for (const scancode of touchScancodes) if (touched[scancode] && scancode < count) HEAPU8[pointer + scancode] = 1;
      page.passes++;
    },

    // Standard-mapping pads: d-pad 12 to 15, south 0, back 8, left stick axes 0 and 1.
    readPads(pointer, maxPads) {
      if (!navigator.getGamepads) return 0;
      let count = 0;
      for (const pad of navigator.getGamepads()) {
        if (!pad || !pad.connected || pad.mapping !== 'standard' || count === maxPads) continue;
        const pressed = (i) => (pad.buttons[i] && pad.buttons[i].pressed ? 1 : 0);
        const axis = (i) => Math.max(-32768, Math.min(32767, Math.round((pad.axes[i] || 0) * 32767)));
        const fields = [pressed(12), pressed(13), pressed(14), pressed(15), pressed(0), pressed(8), axis(0), axis(1)];
        HEAP16.set(fields, (pointer >> 1) + count * 8);
        count++;
      }
      return count;
    },

    loadSound(pointer, frames, channels, rate, copies) {
      const id = sounds.length;
      sounds.push({ buffer: makeBuffer(pointer, frames, channels, rate), playing: new Array(copies).fill(null),
                    waiting: new Array(copies).fill(null), next: 0 });
      return id;
    },

    // A sound whose file the page fetches itself, once the first title frame is up (the title is
    // silent): the id at once, the file at `path` (a URL relative to the page, and the same path
    // in the game's files) when it has come. Until then the sound plays nothing; a start in the
    // meantime is kept, and the sound, once it has come, plays from the point that start would
    // have reached (a loop from where it would be in its round; a sound that would have ended
    // stays silent).
    // -1 for a file the game's files hold already (the package brought it): the kit reads it now.
    loadSoundLater(path, copies) {
      if (FS.analyzePath(path).exists) return -1;
      const id = sounds.length;
      sounds.push({ buffer: null, playing: new Array(copies).fill(null), waiting: new Array(copies).fill(null), next: 0 });
      laterSounds.push({ id, path });
      if (titleShown) fetchLaterSounds();
      return id;
    },

    // A later sound whose fetch has ended (its file written, or not there), once each; -1 for none.
    arrivedSound() {
      return arrived.length ? arrived.shift() : -1;
    },

    fillSound(id, pointer, frames, channels, rate) {
      const sound = sounds[id];
      if (!sound) return;
      sound.buffer = makeBuffer(pointer, frames, channels, rate);
      sound.waiting.forEach((start, slot) => {
        sound.waiting[slot] = null;
        if (!start || !sound.buffer || !audio || audio.state !== 'running') return;
        const reached = audio.currentTime - start.at;
        const length = sound.buffer.duration;
        if (!start.loop && reached >= length) return;
        sound.playing[slot] = startSource(sound.buffer, start.loop, start.loop ? reached % length : reached);
      });
    },

    // Sounds started before the player has pressed a key are silent: the browser keeps the
    // output suspended until then, and a sound queued meanwhile would go off late.
    playSound(id, loop) {
      const sound = sounds[id];
      if (!sound) return;
      const slot = sound.next;
      sound.next = (sound.next + 1) % sound.playing.length;
      if (sound.playing[slot]) sound.playing[slot].stop();
      sound.playing[slot] = null;
      sound.waiting[slot] = null;
      if (!audio || audio.state !== 'running') return;
      if (!sound.buffer) {
        sound.waiting[slot] = { at: audio.currentTime, loop };
        return;
      }
      sound.playing[slot] = startSource(sound.buffer, loop, 0);
    },

    stopSound(id) {
      const sound = sounds[id];
      if (!sound) return;
      sound.playing.forEach((source, slot) => {
        if (source) source.stop();
        sound.playing[slot] = null;
        sound.waiting[slot] = null;
      });
    },

    audioState() {
      return audio ? audio.state : 'none';
    },

    close() {
      sounds.forEach((sound, id) => page.stopSound(id));
      if (audio) audio.close();
      audio = null;
    },

    // After every pass: whether the ranking screen is up; onRankingScreenChange hears the changes.
    // The pass that ends a run tells of the screen before it keeps the run (data/last.replay), and
    // may wait for the browser in between (saving the ranking): the page hears of the screen from
    // the pass after, by when the run is kept.
    rankingScreen(shown) {
      rankingPasses = shown ? Math.min(rankingPasses + 1, 2) : 0;
      const up = rankingPasses === 2;
      if (up === page.onRankingScreen) return;
      page.onRankingScreen = up;
      if (page.onRankingScreenChange) page.onRankingScreenChange(up);
    },

    // The session up to the end of the last run played, as the game keeps it in its home folder
    // (data/last.replay, in memory here: the working folder is the game's home): a complete
    // recording that checks itself, ending in "end run". Null before the first run's end, and in
    // a page that keeps none (a replay, record=1).
    lastRun() {
      try {
        return FS.readFile('data/last.replay', { encoding: 'utf8' });
      } catch (error) {
        return null;
      }
    },

    // A message for the player, such as a picture that would not load: kept for whoever checks
    // the page, and shown by the page when it has a place for it (onTell).
    told: null,
    tell(text) {
      page.told = text;
      if (page.onTell) page.onTell(text);
    },

    // Whether saves go through beginSave(): tabs of the game share the stored ranking, and the
    // Web Locks API lets them take turns at it. Without it a tab stores its own ranking as before.
    mergesSaves() {
      return page.storage === 'indexeddb' && typeof navigator !== 'undefined' && !!navigator.locks;
    },

    // Before a save: waits for the tabs' lock on the ranking, then reads again what the other
    // tabs stored, so that the game's save merges with the ranking stored last. The lock is held
    // until flush() has stored the save, or endSave() says there is none.
    beginSave() {
      return waiting(new Promise((ready) => {
        navigator.locks.request('tumblerun-ranking', () => new Promise((release) => {
          releaseSaveLock = release;
          FS.syncfs(true, (error) => {
            if (error) console.log('tumblerun: the ranking other tabs stored could not be read (' + error + ')');
            ready();
          });
        })).catch((error) => {
          console.log('tumblerun: the ranking could not be locked against other tabs (' + error + ')');
          ready();
        });
      }));
    },

    endSave() {
      const release = releaseSaveLock;
      releaseSaveLock = null;
      if (release) release();
    },

    // The ranking as the desktop game's score file (game/ranking.cpp): ten unsigned 32-bit
    // little-endian scores, best first, 40 bytes. What the page stored, read as the game reads
    // it; ten zeros before the first stored run.
    exportRanking() {
      const bytes = new Uint8Array(rankingBytes);
      let stored = new Uint8Array(0);
      try {
        stored = FS.readFile('/data/score.dat');
      } catch (error) {
        // nothing stored yet: an empty ranking
      }
      bytes.set(stored.subarray(0, Math.min(rankingBytes, stored.length - (stored.length % 4))));
      return bytes;
    },

    // Stores `bytes` as the ranking, for the game to read when the page starts again. Resolves
    // to '' once stored, or to why it was refused, the stored ranking left as it was: a file
    // that is not a ranking, or a page that keeps none (a replay, a window without storage).
    importRanking(bytes) {
      const refuse = (why) => {
        page.refusals++;
        return Promise.resolve(why);
      };
      if (page.storage !== 'indexeddb') return refuse('This page keeps no ranking to import into (a replay, or a window without storage).');
      if (bytes.length !== rankingBytes) {
        return refuse(`That file is not a TumbleRun ranking: it has ${bytes.length} bytes, and a ranking (the game's score.dat) has 40.`);
      }
      const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
      for (let i = 1; i < 10; ++i) {
        if (view.getUint32(4 * i, true) > view.getUint32(4 * (i - 1), true)) {
          return refuse("That file is not a TumbleRun ranking: its scores are not in order, best first, as the game's score.dat holds them.");
        }
      }
      // Under the tabs' lock, so that no tab's save is half over it.
      const store = () => new Promise((done) => {
        FS.writeFile('/save/score.dat', bytes);
        FS.syncfs(false, (error) => done(error ? 'The ranking could not be stored in this browser (' + error + ').' : ''));
      });
      return navigator.locks ? navigator.locks.request('tumblerun-ranking', store) : store();
    },

    // Writes what the game saved into the browser's storage; called after every save.
    flush() {
      const release = releaseSaveLock;
      releaseSaveLock = null;
      if (page.storage !== 'indexeddb') {
        if (release) release();
        return;
      }
      FS.syncfs(false, (error) => {
        if (error) console.log('tumblerun: the ranking could not be stored in this browser (' + error + ')');
        else page.flushes++;
        if (release) release();
      });
    },
  };

  function makeBuffer(pointer, frames, channels, rate) {
    if (!audio || frames <= 0) return null;
    const buffer = audio.createBuffer(channels, frames, rate);
    const samples = HEAPF32.subarray(pointer >> 2, (pointer >> 2) + frames * channels);
    for (let c = 0; c < channels; ++c) {
      const out = buffer.getChannelData(c);
      for (let i = 0; i < frames; ++i) out[i] = samples[i * channels + c];
    }
    return buffer;
  }

  function startSource(buffer, loop, offset) {
    const source = audio.createBufferSource();
    source.buffer = buffer;
    source.loop = loop;
    source.connect(gain);
    source.start(0, offset);
    return source;
  }

  // The later sounds' files, fetched one after another once the first title frame is up; each
  // written into the game's files where the kit reads it, and told by arrivedSound().
  function fetchLaterSounds() {
    const queue = laterSounds;
    laterSounds = [];
    queue.reduce((before, { id, path }) => before.then(() => fetch(path)
      .then((response) => {
        if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
        return response.arrayBuffer();
      })
      .then((bytes) => {
        const file = path.startsWith('/') ? path : FS.cwd().replace(/\/$/, '') + '/' + path;
        FS.mkdirTree(file.slice(0, file.lastIndexOf('/')));
        FS.writeFile(file, new Uint8Array(bytes));
      })
      .catch((error) => console.error('tumblerun: cannot fetch the sound ' + path + ' (' + error + ')'))
      .finally(() => {
        arrived.push(id);
        page.soundsFetched++;
      })), Promise.resolve());
  }

  function waiting(promise) {
    const started = performance.now();
    return promise.then(() => {
      page.waited += performance.now() - started;
    });
  }

  function setActive(now) {
    if (now === active) return;
    active = now;
    if (!now) held.fill(0); // keys released while away would stay held
    if (audio && muteWhileInactive && audio.state !== 'closed' && page.audioStarted) {
      if (now) audio.resume();
      else audio.suspend();
    }
    if (now) {
      const waiters = activeWaiters;
      activeWaiters = [];
      waiters.forEach((resolve) => resolve());
    }
  }

  // Keys the game or the page uses never scroll the page or reach the browser's shortcuts.
  function onKey(event, down) {
    const scancode = scancodes[event.code];
    // Typing in the page's own fields (a name to send a run under) is not playing; a key let go
    // there is still let go.
    if (event.target && event.target.closest && event.target.closest('input, textarea')) {
      if (!down && scancode !== undefined) held[scancode] = 0;
      return;
    }
    if (down) page.firstInput();
    if (event.code === 'F11') {
      event.preventDefault();
      if (down && !event.repeat && page.toggleFullscreen) page.toggleFullscreen();
      return;
    }
    if (scancode === undefined) return;
    if (!event.ctrlKey && !event.metaKey) event.preventDefault();
    held[scancode] = down ? 1 : 0;
  }

  page.audioStarted = false;
  // A key of the touch controls (a KeyboardEvent.code) held or let go.
  page.touchKey = function (code, down) {
    const scancode = scancodes[code];
    if (scancode === undefined) return;
    if (down) page.firstInput();
    if (!touchScancodes.includes(scancode)) touchScancodes.push(scancode);
    touched[scancode] = down ? 1 : 0;
  };

  page.firstInput = function () {
    if (!audio || page.audioStarted) return;
    page.audioStarted = true;
    audio.resume();
  };

  if (typeof window !== 'undefined') {
    // The game ends through exit(), which unwinds the page's call stack with an ExitStatus; after
    // a wait (Asyncify) that arrives as a rejected promise, which is the end, not an error. After
    // a save's fsync, which goes on from IndexedDB's event and not from a promise, it arrives as
    // an uncaught exception instead (ShutDown's save on a first visit, with no ranking stored yet).
    const isExit = (thrown) => thrown && thrown.name === 'ExitStatus';
    window.addEventListener('unhandledrejection', (event) => {
      if (isExit(event.reason)) event.preventDefault();
    });
    window.addEventListener('error', (event) => {
      if (isExit(event.error)) event.preventDefault();
    });
    window.addEventListener('keydown', (e) => onKey(e, true));
    window.addEventListener('keyup', (e) => onKey(e, false));
    window.addEventListener('pointerdown', () => page.firstInput());
    window.addEventListener('blur', () => setActive(false));
    window.addEventListener('focus', () => setActive(!document.hidden));
    document.addEventListener('visibilitychange', () => setActive(!document.hidden));
  }

  Module.tumblerun = page;
  Module.arguments = Module.arguments || [];
  if (replayUrl !== null) Module.arguments.push('--replay', '/run/replay.txt');
  if (params.get('trace') === '1') Module.arguments.push('--trace', '/run/trace.jsonl');
  if (recording) Module.arguments.push('--record', '/run/record.txt');
  if (number('frames')) Module.arguments.push('--frames', number('frames'));

  Module.preRun = Module.preRun || [];
  Module.preRun.push(function () {
    FS.mkdirTree('/data');
    FS.mkdirTree('/run');
    if (replayUrl !== null) {
      addRunDependency('replay');
      fetch(replayUrl)
        .then((response) => {
          if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
          return response.arrayBuffer();
        })
        .then((bytes) => FS.writeFile('/run/replay.txt', new Uint8Array(bytes)))
        .catch((error) => console.error('tumblerun: cannot fetch the replay ' + replayUrl + ' (' + error + ')'))
        .finally(() => removeRunDependency('replay'));
      page.storage = 'memory';
      return;
    }
    // The ranking is data/score.dat as everywhere; here it is a link into the browser's
    // IndexedDB, which the game's saving follows (the link stays, the file it leads to is
    // replaced) and page.flush() then stores.
    FS.mkdir('/save');
    try {
      FS.mount(IDBFS, {}, '/save');
    } catch (error) {
      console.log('tumblerun: no browser storage here (' + error + '); the ranking lasts this session');
      page.storage = 'memory';
      return;
    }
    addRunDependency('storage');
    FS.syncfs(true, (error) => {
      if (error) {
        console.log('tumblerun: no browser storage here (' + error + '); the ranking lasts this session');
        page.storage = 'memory';
      } else {
        FS.symlink('/save/score.dat', '/data/score.dat');
        page.storage = 'indexeddb';
      }
      removeRunDependency('storage');
    });
  });

  Module.onExit = function (status) {
    page.exitStatus = status;
    page.flush(); // a save ShutDown made (one the game could not make earlier)
    if (params.get('trace') === '1') {
      try {
        page.trace = FS.readFile('/run/trace.jsonl', { encoding: 'utf8' });
      } catch (error) {
        page.trace = '';
      }
    }
    if (recording) {
      try {
        page.recording = FS.readFile('/run/record.txt', { encoding: 'utf8' });
      } catch (error) {
        page.recording = '';
      }
    }
    page.ended = true;
    if (page.onEnded) page.onEnded(status);
  };
})();
