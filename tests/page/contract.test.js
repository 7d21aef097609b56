"use strict";
// The page talks to the plug-in only with the protocol's action names and state keys. Every
// page the other tests open is checked on closing (harness.js); this file adds the static view
// of the script and one sweep through every control.
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const h = require("./harness");

after(h.closeBrowser);

const html = fs.readFileSync(h.PAGE_PATH, "utf8");

test("every action the script can emit is in the contract", () => {
    const calls = html.match(/talvorEmit\(/g).length - 1;   // minus the definition
    const literal = Array.from(html.matchAll(/talvorEmit\("([A-Za-z]+)"/g)).map((m) => m[1]);
    assert.equal(literal.length, calls, "every talvorEmit call names its action with a literal");
    const names = new Set(literal);
    for (const n of names) assert.ok(h.CONTRACT.actions.includes(n), `${n} is not a bridge action`);
    // the page sends all of them except the live mappings, which only the (never opened) live dialog would
    const unsent = h.CONTRACT.actions.filter((a) => !names.has(a));
    assert.deepEqual(unsent, ["setLiveMidiMappings"]);
    // the only bridge event is talvorAction
    assert.deepEqual(Array.from(new Set(Array.from(html.matchAll(/emitEvent\("([^"]+)"/g)).map((m) => m[1]))), ["talvorAction"]);
});

test("the contract lists the protocol's tables", () => {
    assert.equal(h.CONTRACT.actions.length, 31);
    assert.equal(new Set(h.CONTRACT.actions).size, 31);
    assert.deepEqual(h.CONTRACT.actions.slice(-6), ["historyBack", "historyForward", "undoDelete", "exportRemnants", "importRemnants", "importFileChunk"]);
    assert.equal(h.CONTRACT.stateKeys.length, 31);
    assert.deepEqual(h.CONTRACT.stateKeys.slice(-4), ["fractureTiming", "history", "undo", "notice"]);
    assert.equal(h.CONTRACT.remnantKeys.length, 22);
    assert.deepEqual(h.CONTRACT.resultKeys, ["id", "preserved"]);
    assert.deepEqual(h.CONTRACT.historyKeys, ["count", "position", "canBack", "canForward"]);
    assert.deepEqual(h.CONTRACT.undoKeys, ["count", "name"]);
    assert.deepEqual(h.CONTRACT.noticeKeys, ["id", "text"]);
});

test("a sweep through every control reads and sends only contract names", async () => {
    const p = await h.openPage();
    const rows = [h.remnant(0, { fav: true }), h.remnant(1, { origin: "MORPHED", morphSourceKey: "x" }), h.remnant(2, { origin: "MERGED", mergedSourceCount: 2 })];
    const doc = h.stateDoc({ state: "liminal", canOffer: true, fromArchive: true, currentRemnantIndex: 0, remnantName: "A", morphMode: true,
                             fragment: h.fragment([100, 100, 100, 100]), remnants: rows,
                             history: { count: 3, position: 1, canBack: true, canForward: true }, undo: { count: 1, name: "Gone" } });
    await p.feed(doc);
    const steps = ["#fractureBtn", "#offerBtn", "#morphBtn", "#fragTag", "#mutePersistBtn", "#mErosion"];
    for (const s of steps) { await p.page.click(s); await p.page.waitForTimeout(280); }
    await p.page.click("#mScatter", { button: "right" });
    await p.page.waitForTimeout(280);
    await p.page.click("#mRupture .lock-btn");
    await p.page.waitForTimeout(280);
    await p.page.selectOption("#fractureTiming", "4");
    await p.page.locator("#globalMixSlider").fill("50");
    await p.page.click("#historyBack");
    await p.page.waitForTimeout(280);
    await p.page.click("#historyForward");
    await p.page.waitForTimeout(280);
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(280);
    for (const s of ["#undoDelete", "#importRemnants", "#exportRemnants", '.remnant-item[data-index="0"] .exp-btn']) {
        await p.page.click(s);
        await p.page.waitForTimeout(280);
    }
    await p.page.click('.remnant-item[data-index="0"] .r-star');
    await p.page.waitForTimeout(280);
    await p.page.fill('.remnant-item[data-index="1"] .r-name', "n");
    await p.page.selectOption('.remnant-item[data-index="1"] .r-vessel', "ATMOS");
    await p.page.click('.remnant-item[data-index="2"] .sever-btn');
    await p.page.waitForTimeout(280);
    await p.page.click('.remnant-item[data-index="1"] .r-num', { button: "right" });
    await p.page.click('.remnant-item[data-index="0"] .r-num', { button: "right" });
    await p.page.click("#mergeAction");
    await p.page.waitForTimeout(500);
    await p.page.click('.remnant-item[data-index="1"] .del-btn');
    await p.page.waitForTimeout(280);
    await p.page.click('.remnant-item[data-index="0"] .r-num');
    await p.feed(Object.assign({}, doc, { result: { id: 3, preserved: true }, notice: { id: 4, text: "12 remnants exported" } }));
    const names = new Set((await p.actions()).map((a) => a.action));
    assert.deepEqual(Array.from(names).sort(), ["deleteRemnant", "exportRemnants", "fracture", "historyBack", "historyForward", "importRemnants", "loadRemnant",
        "mergeRemnants", "offer", "ready", "renameRemnant", "setDeltaMode", "setEngineLock", "setEngineMute", "setEngineSolo", "setFractureTiming", "setGlobalMix",
        "setMorphMode", "setMutePersistence", "setRemnantCollection", "setUiScale", "severRemnant", "toggleFavourite", "undoDelete"]);
    const reads = await p.page.evaluate(() => window.__reads);
    // the page reads every top-level key it needs, and the result and remnant fields it shows
    for (const k of ["state", "hostBypassed", "canOffer", "fromArchive", "currentRemnantIndex", "remnantName", "morphMode", "morphFragmentActive",
                     "keeperBias", "mutePersistence", "deltaMode", "globalMix", "globalMixCeiling", "soloIndex", "livePerformanceMode",
                     "liveMidiNotes", "liveMidiCcs", "engineOrder", "muted", "fragment", "remnants", "result", "locked",
                     "fracturePending", "fractureTiming", "history", "undo", "notice"]) {
        assert.ok(reads.state.includes(k), `reads ${k}`);
    }
    assert.deepEqual(reads.result.sort(), ["id", "preserved"]);
    assert.deepEqual(reads.locked.sort(), ["erosion", "mirror", "rupture", "scatter"]);
    assert.deepEqual(reads.history.sort(), ["canBack", "canForward", "count", "position"]);
    assert.deepEqual(reads.undo.sort(), ["count", "name"]);
    assert.deepEqual(reads.notice.sort(), ["id", "text"]);
    await p.close();   // checks actions and reads against the contract
});

test("the recorder catches a key outside the contract", () => {
    assert.throws(() => h.checkAgainstContract([], { state: ["state", "bogusKey"], remnant: [], result: [], fragment: [], muted: [], levels: [], level: [], locked: [] }), /bogusKey/);
    // the locks are the four engines' keys; "veil" is only the mirror's old name elsewhere
    assert.throws(() => h.checkAgainstContract([], { state: [], remnant: [], result: [], fragment: [], muted: [], levels: [], level: [], locked: ["veil"] }), /veil/);
    assert.throws(() => h.checkAgainstContract([{ event: "talvorAction", payload: { action: "explode" } }], null), /explode/);
    // the history's, undo's and notice's own keys are checked too
    assert.throws(() => h.checkAgainstContract([], { state: [], history: ["canback"] }), /canback/);
    assert.throws(() => h.checkAgainstContract([], { state: [], notice: ["message"] }), /message/);
});
