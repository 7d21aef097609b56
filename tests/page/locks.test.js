// Engine locks and fracture timing: the padlocks on the engine cells, FRACTURE armed while a
// fracture waits for the host's grid, the timing selector and the demonstration mode's imitation
// of them.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

after(h.closeBrowser);

const act = (action, fields = {}) => Object.assign({ event: "talvorAction", action }, fields);
const sounding = () => h.fragment([20, 40, 60, 80]);
const liminal = (fields = {}) => h.stateDoc(Object.assign({ state: "liminal", canOffer: true, fragment: sounding() }, fields));
const CELL = { erosion: "mErosion", scatter: "mScatter", rupture: "mRupture", mirror: "mMirror" };
const lockOf = (key) => `#${CELL[key]} .lock-btn`;
const LABELS = ["Immediate", "1/16", "1/8", "1/4", "1/2", "1 Bar"];

const padlocks = (p) => p.page.evaluate(() => {
    const out = {};
    for (const b of document.querySelectorAll(".lock-btn")) {
        out[b.dataset.lock] = { pressed: b.getAttribute("aria-pressed"), disabled: b.disabled, title: b.title,
                                closed: b.classList.contains("locked"), cell: b.closest(".fprop").classList.contains("locked") };
    }
    return out;
});
const cellState = (p) => p.page.evaluate(() => ({
    order: Array.from(document.querySelectorAll("#fragmentProps .fprop")).map((c) => c.dataset.engine),
    marked: document.querySelectorAll(".fprop.muted, .fprop.soloed, .fprop.solo-dimmed, .fprop-drag-image").length
}));

test("a padlock sends setEngineLock for its own engine and never mutes, solos or drags its cell", async () => {
    const p = await h.openPage();
    // a shuffled order, so a padlock that sent its position instead of its engine would show
    const doc = liminal({ engineOrder: [2, 0, 3, 1], locked: { erosion: false, scatter: true, rupture: false, mirror: true } });
    await p.feed(doc);
    await p.settle();
    for (const [key, index, before] of [["erosion", 0, false], ["scatter", 1, true], ["rupture", 2, false], ["mirror", 3, true]]) {
        await p.clearActions();
        await p.page.click(lockOf(key));
        assert.deepEqual(await p.actions(), [act("setEngineLock", { index, locked: !before })], key);
        assert.equal((await padlocks(p))[key].pressed, String(!before), `${key} shows the press at once`);
        await p.page.waitForTimeout(280);
        await p.page.click(lockOf(key), { button: "right" });
        await p.page.waitForTimeout(280);
        assert.equal((await p.actions()).length, 1, `${key}: a right-click on the padlock sends nothing`);
        // the plug-in's document has the last word
        await p.feed(doc);
        assert.equal((await padlocks(p))[key].pressed, String(before), key);
    }
    // a drag that starts on a padlock is a press of the padlock, not a reorder
    await p.clearActions();
    const box = await p.page.locator(lockOf("rupture")).boundingBox();
    await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await p.page.mouse.down();
    await p.page.mouse.move(box.x + 300, box.y + 10, { steps: 6 });
    await p.page.mouse.up();
    assert.deepEqual(await p.actions(), [act("setEngineLock", { index: 2, locked: true })]);
    // from the keyboard it is a button like any other
    await p.page.waitForTimeout(280);
    await p.clearActions();
    await p.page.focus(lockOf("erosion"));
    await p.page.keyboard.press("Space");
    assert.deepEqual(await p.actions(), [act("setEngineLock", { index: 0, locked: true })]);
    assert.deepEqual(await cellState(p), { order: ["rupture", "erosion", "mirror", "scatter"], marked: 0 });
    await p.close();
});

test("locking needs a liminal state with a valid fragment; a lock can always be released", async () => {
    const cases = [
        ["idle", { state: "idle" }, false],
        ["liminal without a valid fragment", { state: "liminal", fragment: h.fragment([20, 40, 60, 80], false) }, false],
        ["fracturing", { state: "fracturing", fragment: sounding() }, false],
        ["deciding", { state: "deciding", fragment: sounding() }, false],
        ["liminal with a valid fragment", { state: "liminal", fragment: sounding() }, true]
    ];
    for (const [name, fields, canLock] of cases) {
        const p = await h.openPage();
        await p.feed(h.stateDoc(Object.assign({ locked: { erosion: false, scatter: false, rupture: false, mirror: true } }, fields)));
        await p.settle();
        const before = await padlocks(p);
        assert.equal(before.erosion.disabled, !canLock, `${name}: the open padlock`);
        assert.equal(before.mirror.disabled, false, `${name}: the closed padlock`);
        // a real pointer press, even on the disabled padlock (nothing may reach the cell under it)
        await p.page.click(lockOf("erosion"), { force: true });
        await p.page.waitForTimeout(280);
        await p.page.click(lockOf("mirror"));
        const want = (canLock ? [act("setEngineLock", { index: 0, locked: true })] : []).concat([act("setEngineLock", { index: 3, locked: false })]);
        assert.deepEqual(await p.actions(), want, name);
        assert.equal((await cellState(p)).marked, 0, `${name}: no cell muted or soloed`);
        await p.close();
    }
});

test("the document's locks show as closed padlocks with their engine's name", async () => {
    const p = await h.openPage();
    const cases = [
        [{ erosion: true, scatter: false, rupture: true, mirror: false }, ["erosion", "rupture"]],
        // only a real true locks
        [{ erosion: "true", scatter: 1, rupture: null, mirror: true }, ["mirror"]],
        [undefined, []],
        [[true, true, true, true], []]
    ];
    for (const [locked, want] of cases) {
        await p.feed(liminal({ locked }));
        const got = await padlocks(p);
        for (const key of Object.keys(CELL)) {
            const on = want.includes(key);
            assert.deepEqual([got[key].pressed, got[key].closed, got[key].cell], [String(on), on, on], `${JSON.stringify(locked)}: ${key}`);
        }
    }
    await p.feed(liminal({ locked: { erosion: true, scatter: false, rupture: true, mirror: false } }));
    const titles = Object.fromEntries(Object.entries(await padlocks(p)).map(([k, v]) => [k, v.title]));
    assert.deepEqual(titles, {
        erosion: "Release the Erosion lock", scatter: "Lock Scatter: keep its settings through fractures",
        rupture: "Release the Veil lock", mirror: "Lock Mirror: keep its settings through fractures"
    });
    await p.close();
});

test("FRACTURE is armed while a fracture is pending, and says which grid point it waits for", async () => {
    const p = await h.openPage();
    const fracture = () => p.page.evaluate(() => {
        const b = document.getElementById("fractureBtn");
        // every property the button's keyframe animations (its pseudo-elements' included) change;
        // the one-off transitions between looks are not counted
        const animated = new Set();
        for (const a of document.getAnimations()) {
            if (a instanceof CSSAnimation && a.effect && a.effect.target === b) {
                for (const k of a.effect.getKeyframes()) for (const prop of Object.keys(k)) animated.add(prop);
            }
        }
        ["offset", "computedOffset", "easing", "composite"].forEach((k) => animated.delete(k));
        return { armed: b.classList.contains("armed"), title: b.getAttribute("title"), tip: b.dataset.tip,
                 wait: getComputedStyle(b, "::after").content, animated: Array.from(animated).sort(), text: b.textContent };
    });
    const idleTip = "Generate a new Fragment from the four Engines.";
    const cases = [
        [{ fracturePending: true, fractureTiming: 3 }, true, "Armed: waits for the next 1/4 of the host's timeline.", '"NEXT 1/4"'],
        [{ fracturePending: true, fractureTiming: 5 }, true, "Armed: waits for the next 1 Bar of the host's timeline.", '"NEXT 1 Bar"'],
        [{ fracturePending: false, fractureTiming: 5 }, false, null, '""'],
        [{ fracturePending: "true", fractureTiming: 2 }, false, null, '""'],
        [{ fracturePending: true, fractureTiming: 1 }, true, "Armed: waits for the next 1/16 of the host's timeline.", '"NEXT 1/16"'],
        [{ fracturePending: undefined, fractureTiming: 1 }, false, null, '""']
    ];
    for (const [fields, armed, title, wait] of cases) {
        await p.feed(liminal(fields));
        const got = await fracture();
        const name = JSON.stringify(fields);
        assert.equal(got.armed, armed, name);
        assert.equal(got.title, title, name);
        assert.equal(got.tip, title || idleTip, name);
        assert.equal(got.wait, wait, name);
        assert.equal(got.text, "FRACTURE");
        // an armed button may wait a long while with the host stopped: nothing costly animates
        assert.deepEqual(got.animated.filter((k) => k !== "opacity" && k !== "transform"), [], name);
    }
    await p.close();
});

test("the timing selector shows the document's timing and sends the one chosen", async () => {
    const p = await h.openPage();
    await p.settle();
    const options = await p.page.evaluate(() => Array.from(document.querySelectorAll("#fractureTiming option")).map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, LABELS.map((l, i) => [String(i), l]));
    for (const [timing, want] of [[4, 4], [0, 0], [5, 5], [6, 0], [-1, 0], [2.5, 0], ["3", 0], [undefined, 0]]) {
        await p.feed(h.stateDoc({ fractureTiming: timing }));
        assert.equal(await p.page.inputValue("#fractureTiming"), String(want), `fractureTiming ${timing}`);
    }
    await p.feed(h.stateDoc({ fractureTiming: 1 }));
    await p.page.selectOption("#fractureTiming", "3");
    await p.page.selectOption("#fractureTiming", { label: "1 Bar" });
    assert.deepEqual(await p.actions(), [act("setFractureTiming", { value: 3 }), act("setFractureTiming", { value: 5 })]);
    // the plug-in's next document wins over the choice
    await p.feed(h.stateDoc({ fractureTiming: 2 }));
    assert.equal(await p.page.inputValue("#fractureTiming"), "2");
    await p.close();
});

test("the padlocks, the timing selector and the history steps fit the layout at 75 %, 100 % and 200 % without overlapping", async () => {
    for (const viewport of [{ width: 750, height: 315 }, { width: 1000, height: 420 }, { width: 2000, height: 840 }]) {
        const p = await h.openPage({ viewport });
        // the longest texts: every cell muted, the longest level, an armed FRACTURE and the collapse countdown
        await p.feed(h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([100, 100, 40, 100]), fracturePending: true, fractureTiming: 5,
                                  muted: { erosion: true, scatter: true, rupture: true, mirror: true }, locked: { erosion: true, scatter: false, rupture: true, mirror: false },
                                  history: { count: 32, position: 31, canBack: true, canForward: false } }));
        await p.page.waitForTimeout(300);
        const problems = await p.page.evaluate(() => {
            const out = [];
            const r = (n) => n.getBoundingClientRect();
            const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
            const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
            const left = document.getElementById("leftCtrl");
            const parts = ["#fractureBtn", ".fracture-timing", ".fracture-history", "#offerBtn", "#collapseTimerWrap", ".left-tools"].map((s) => [s, left.querySelector(s)]);
            for (const [s, n] of parts) if (!inside(r(n), r(left))) out.push(`${s} leaves the left column`);
            for (let i = 0; i < parts.length; i++) {
                for (let j = i + 1; j < parts.length; j++) if (overlap(r(parts[i][1]), r(parts[j][1]))) out.push(`${parts[i][0]} overlaps ${parts[j][0]}`);
            }
            const select = document.getElementById("fractureTiming");
            if (!inside(r(select), r(select.parentNode))) out.push("the selector leaves its row");
            if (overlap(r(select), r(document.querySelector(".fracture-timing-label")))) out.push("the selector covers its label");
            const steps = ["#historyBack", "#historyPos", "#historyForward", ".fracture-history-label"].map((s) => [s, left.querySelector(s)]);
            for (const [s, n] of steps) if (!inside(r(n), r(left.querySelector(".fracture-history")))) out.push(`${s} leaves the history row`);
            for (let i = 0; i < steps.length; i++) {
                for (let j = i + 1; j < steps.length; j++) if (overlap(r(steps[i][1]), r(steps[j][1]))) out.push(`${steps[i][0]} overlaps ${steps[j][0]}`);
            }
            const pos = document.getElementById("historyPos");
            if (pos.textContent !== "32/32" || pos.scrollWidth > pos.clientWidth) out.push(`the readout "${pos.textContent}" is cut`);
            for (const cell of document.querySelectorAll("#fragmentProps .fprop")) {
                const lock = cell.querySelector(".lock-btn");
                if (!inside(r(lock), r(cell))) out.push(`${cell.dataset.engine}: the padlock leaves its cell`);
                for (const n of cell.querySelectorAll(".flabel, .val")) {
                    // the text itself, not its box
                    const range = document.createRange();
                    range.selectNodeContents(n);
                    for (const t of range.getClientRects()) if (overlap(t, r(lock))) out.push(`${cell.dataset.engine}: the padlock covers "${n.textContent}"`);
                }
            }
            return out;
        });
        assert.deepEqual(problems, [], `${viewport.width}x${viewport.height}`);
        await p.close();
    }
});

test("demonstration mode: a lock keeps its engine's value through FRACTURE, and a timing arms it until the grid", async () => {
    const p = await h.openPage({ bridge: false, clock: true });
    await p.page.clock.pauseAt(Date.now() + 2000);
    const values = () => p.page.evaluate(() => ["pErosion", "pScatter", "pRupture", "pVeil"].map((id) => document.getElementById(id).textContent));
    // every engine near its top, then every engine at nothing: only the locked one keeps its level
    await p.page.evaluate(() => { Math.random = () => 0.99; });
    await p.page.click("#fractureBtn");
    await p.page.clock.runFor(1200);
    assert.deepEqual(await values(), ["VOID", "VOID", "VOID", "VOID"]);
    await p.page.click(lockOf("erosion"));
    assert.equal((await padlocks(p)).erosion.pressed, "true");
    await p.page.evaluate(() => { Math.random = () => 0; });
    await p.page.selectOption("#fractureTiming", { label: "1/4" });
    await p.page.clock.runFor(300);
    await p.page.click("#fractureBtn");
    assert.ok(await p.hasClass("#fractureBtn", "armed"));
    assert.equal(await p.text("#keeperStatus"), "LIMINAL");
    await p.page.clock.runFor(520);   // a quarter note at 120 BPM, at most
    assert.equal(await p.hasClass("#fractureBtn", "armed"), false);
    assert.equal(await p.text("#keeperStatus"), "FRACTURING");
    await p.page.clock.runFor(1200);
    assert.deepEqual(await values(), ["VOID", "—", "—", "—"]);
    assert.equal((await padlocks(p)).erosion.pressed, "true");
    await p.close();
});
