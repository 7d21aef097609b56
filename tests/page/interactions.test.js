"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

after(h.closeBrowser);

const liminal = (fields = {}) => h.stateDoc(Object.assign({ state: "liminal", canOffer: true, fragment: h.fragment([20, 40, 60, 80]) }, fields));
const act = (action, fields = {}) => Object.assign({ event: "talvorAction", action }, fields);

test("start-up sends ready, then setUiScale 80 ms later", async () => {
    const p = await h.openPage({ storage: { talvorUiScale: "150" } });
    await p.page.waitForTimeout(150);
    const a = await p.page.evaluate(() => window.__actions.map((x) => [x.payload.action, x.payload.percent, x.t]));
    assert.deepEqual(a.map((x) => x.slice(0, 2)), [["ready", undefined], ["setUiScale", 150]]);
    // Timed from the page's start, where the timer is set: "ready" goes out after the start-up
    // work, which a loaded machine can stretch past the timer's margin (69 ms after it once).
    assert.ok(a[1][2] >= 80, `setUiScale ${a[1][2]} ms after the page started`);
    await p.close();
});

test("presses act on pointer-down and a double press within 260 ms sends one action", async () => {
    // the page clock stands still between steps, so a loaded machine cannot stretch the double press
    const p = await h.openPage({ clock: true });
    await p.page.clock.pauseAt(Date.now() + 2000);
    await p.feed(liminal());
    await p.clearActions();
    const box = await p.page.locator("#fractureBtn").boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    await p.page.mouse.move(x, y);
    await p.page.mouse.down();
    // the action goes out on the press itself, before release
    assert.deepEqual(await p.actions(), [act("fracture")]);
    await p.page.mouse.up();
    await p.page.mouse.down();
    await p.page.mouse.up();
    assert.deepEqual(await p.actions(), [act("fracture")]);
    await p.page.clock.runFor(300);
    await p.page.mouse.down();
    await p.page.mouse.up();
    assert.deepEqual(await p.actions(), [act("fracture"), act("fracture")]);
    // the right button never triggers
    await p.page.clock.runFor(300);
    await p.page.click("#fractureBtn", { button: "right" });
    assert.equal((await p.actions()).length, 2);
    await p.close();
});

test("a click without a press (keyboard, script) acts once", async () => {
    const p = await h.openPage();
    await p.feed(liminal());
    await p.settle();
    await p.page.evaluate(() => document.getElementById("fractureBtn").click());
    assert.deepEqual(await p.actions(), [act("fracture")]);
    await p.page.waitForTimeout(300);
    await p.page.focus("#mutePersistBtn");
    await p.page.keyboard.press("Enter");
    assert.deepEqual(await p.actions(), [act("fracture"), act("setMutePersistence", { enabled: false })]);
    await p.close();
});

test("offer sends only while enabled; FRACTURE is refused while deciding", async () => {
    const p = await h.openPage();
    await p.feed(h.stateDoc({ state: "liminal", canOffer: false, fromArchive: true, fragment: h.fragment([20, 20, 20, 20]) }));
    await p.settle();
    await p.page.click("#offerBtn");
    assert.deepEqual(await p.actions(), []);
    await p.feed(liminal());
    await p.page.waitForTimeout(300);
    await p.page.click("#offerBtn");
    assert.deepEqual(await p.actions(), [act("offer")]);
    await p.feed(liminal({ state: "deciding" }));
    await p.page.waitForTimeout(300);
    await p.page.click("#fractureBtn", { force: true });
    assert.deepEqual(await p.actions(), [act("offer")]);
    await p.close();
});

async function cellCentre(p, id) {
    const b = await p.page.locator("#" + id).boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2, box: b };
}

async function drag(p, from, toX, toY, steps = 6) {
    await p.page.mouse.move(from.x, from.y);
    await p.page.mouse.down();
    await p.page.mouse.move(toX, toY, { steps });
    await p.page.mouse.up();
}

test("engine cells: click mutes, a small move is still a click, right-click solos", async () => {
    for (const zoom of [{ width: 1000, height: 420 }, { width: 1500, height: 630 }]) {
        const p = await h.openPage({ viewport: zoom });
        await p.feed(liminal());
        await p.settle();
        const c = await cellCentre(p, "mScatter");
        await drag(p, c, c.x + 5, c.y + 4);
        assert.deepEqual(await p.actions(), [act("setEngineMute", { index: 1, muted: true })]);
        assert.ok(await p.hasClass("#mScatter", "muted"));
        await p.clearActions();
        const v = await cellCentre(p, "mRupture");
        await p.page.mouse.click(v.x, v.y, { button: "right" });
        assert.deepEqual(await p.actions(), [act("setEngineSolo", { index: 2, soloed: true })]);
        assert.ok(await p.hasClass("#mRupture", "soloed"));
        assert.ok(await p.hasClass("#mErosion", "solo-dimmed"));
        // clicking a cell while soloed ends the solo first, restoring the earlier mutes
        await p.clearActions();
        const e = await cellCentre(p, "mErosion");
        await p.page.mouse.click(e.x, e.y);
        assert.deepEqual(await p.actions(), [act("setEngineSolo", { index: 2, soloed: false }), act("setEngineMute", { index: 0, muted: true })]);
        const muted = await p.page.evaluate(() => Array.from(document.querySelectorAll(".fprop.muted")).map((x) => x.dataset.engine));
        assert.deepEqual(muted.sort(), ["erosion", "scatter"]);
        // right-clicking the soloed engine again ends the solo
        await p.clearActions();
        await p.page.mouse.click(v.x, v.y, { button: "right" });
        await p.page.mouse.click(v.x, v.y, { button: "right" });
        assert.deepEqual(await p.actions(), [act("setEngineSolo", { index: 2, soloed: true }), act("setEngineSolo", { index: 2, soloed: false })]);
        await p.close();
    }
});

test("dragging an engine cell sends the new order", async () => {
    for (const zoom of [{ width: 1000, height: 420 }, { width: 2000, height: 840 }]) {
        const p = await h.openPage({ viewport: zoom });
        await p.feed(liminal());
        await p.settle();
        const er = await cellCentre(p, "mErosion");
        const mi = await cellCentre(p, "mMirror");
        // erosion past the right edge of the last cell: last
        await drag(p, er, mi.box.x + mi.box.width + 10, er.y);
        assert.deepEqual(await p.actions(), [act("setEngineOrder", { order: [1, 2, 3, 0] })]);
        assert.deepEqual(await p.page.evaluate(() => Array.from(document.querySelectorAll("#fragmentProps .fprop")).map((x) => x.dataset.engine)),
                         ["scatter", "rupture", "mirror", "erosion"]);
        assert.ok(await p.hasClass("#engineOrderResetBtn", "visible"));
        await p.page.waitForTimeout(250);
        await p.clearActions();
        // mirror (now third) dropped over scatter (first, before it): takes scatter's place
        const mi2 = await cellCentre(p, "mMirror");
        const sc2 = await cellCentre(p, "mScatter");
        await drag(p, mi2, sc2.x, sc2.y);
        assert.deepEqual(await p.actions(), [act("setEngineOrder", { order: [3, 1, 2, 0] })]);
        // no mute toggled by the release of a drag, and no drag image left behind
        assert.equal(await p.page.evaluate(() => document.querySelectorAll(".fprop.muted, .fprop-drag-image").length), 0);
        await p.page.waitForTimeout(300);
        await p.clearActions();
        await p.page.click("#engineOrderResetBtn");
        assert.deepEqual(await p.actions(), [act("resetEngineOrder")]);
        assert.deepEqual(await p.page.evaluate(() => Array.from(document.querySelectorAll("#fragmentProps .fprop")).map((x) => x.dataset.engine)),
                         ["erosion", "scatter", "rupture", "mirror"]);
        await p.close();
    }
});

test("a drag cancelled by losing focus restores the starting order and sends nothing", async () => {
    const p = await h.openPage();
    await p.feed(liminal());
    await p.settle();
    const er = await cellCentre(p, "mErosion");
    await p.page.mouse.move(er.x, er.y);
    await p.page.mouse.down();
    await p.page.mouse.move(er.x + 300, er.y, { steps: 5 });
    await p.page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await p.page.mouse.up();
    assert.deepEqual(await p.actions(), []);
    assert.deepEqual(await p.page.evaluate(() => Array.from(document.querySelectorAll("#fragmentProps .fprop")).map((x) => x.dataset.engine)),
                     ["erosion", "scatter", "rupture", "mirror"]);
    await p.close();
});

test("mode buttons: mute persistence, delta, morph", async () => {
    const p = await h.openPage();
    await p.feed(h.stateDoc());
    await p.settle();
    await p.page.click("#mutePersistBtn");
    await p.page.waitForTimeout(280);
    await p.page.click("#fragTag");   // no fragment: nothing
    await p.page.waitForTimeout(280);
    await p.feed(liminal({ currentRemnantIndex: 0, fromArchive: true, remnants: [h.remnant(0)] }));
    await p.page.click("#fragTag");
    await p.page.waitForTimeout(280);
    await p.page.click("#morphBtn");
    assert.deepEqual(await p.actions(), [
        act("setMutePersistence", { enabled: false }), act("setDeltaMode", { enabled: true }), act("setMorphMode", { enabled: true })
    ]);
    assert.equal(await p.text("#fragTag"), "DELTA");
    await p.close();
});

test("global mix slider sends each input, clamped to the ceiling", async () => {
    const p = await h.openPage();
    await p.feed(h.stateDoc({ globalMix: 40, globalMixCeiling: 60 }));
    await p.settle();
    await p.page.locator("#globalMixSlider").fill("0");
    await p.page.locator("#globalMixSlider").fill("55");
    assert.deepEqual(await p.actions(), [act("setGlobalMix", { value: 0 }), act("setGlobalMix", { value: 55 })]);
    assert.equal(await p.text("#globalMixValue"), "55/60");
    await p.close();
});

test("UI scale: stored values are normalised; choosing one stores it and sends setUiScale", async () => {
    for (const [stored, want] of [["112", 100], ["190", 200], ["abc", 100], ["50", 75], ["137.5", 125]]) {
        const p = await h.openPage({ storage: { talvorUiScale: stored } });
        await p.page.waitForTimeout(150);
        assert.deepEqual(await p.named("setUiScale"), [act("setUiScale", { percent: want })], `stored ${stored}`);
        assert.equal(await p.page.evaluate(() => localStorage.getItem("talvorUiScale")), String(want));
        await p.close();
    }
    const p = await h.openPage();
    await p.settle();
    await p.page.click("#versionMenuBtn");
    assert.ok(await p.hasClass("#systemMenu", "open"));
    await p.page.click('.menu-scale[data-scale="75"]');
    assert.deepEqual(await p.actions(), [act("setUiScale", { percent: 75 })]);
    const s = await p.page.evaluate(() => ({ stored: localStorage.getItem("talvorUiScale"), body: document.body.classList.contains("scale-75"),
        active: document.querySelector(".menu-scale.active").dataset.scale, open: document.getElementById("systemMenu").classList.contains("open") }));
    assert.deepEqual(s, { stored: "75", body: true, active: "75", open: true });
    // a click elsewhere closes the menu
    await p.page.mouse.click(500, 300);
    assert.equal(await p.hasClass("#systemMenu", "open"), false);
    await p.close();
});

test("menu: guidance, low performance, website and manual links", async () => {
    const p = await h.openPage();
    await p.settle();
    await p.page.click("#versionMenuBtn");
    await p.page.click("#tooltipsToggle");
    await p.page.click("#lowPerfToggle");
    const s = await p.page.evaluate(() => ({
        tips: localStorage.getItem("talvorTooltips"), low: localStorage.getItem("talvorLowPerformance"),
        body: [document.body.classList.contains("tooltips-enabled"), document.body.classList.contains("low-performance")],
        values: [document.getElementById("tooltipsValue").textContent, document.getElementById("lowPerfValue").textContent]
    }));
    assert.deepEqual(s, { tips: "1", low: "1", body: [true, true], values: ["On", "On"] });
    await p.page.click("#websiteLink");
    await p.page.click("#versionMenuBtn");
    await p.page.click("#manualLink");
    const urls = (await p.named("openExternalUrl")).map((a) => a.url);
    assert.equal(urls.length, 1);
    assert.match(urls[0], /^https:\/\/[^#]+\/$/);
    // the manual is the plug-in's to find: the installed guide or the vendor's page
    assert.equal((await p.named("openManual")).length, 1);
    await p.close();
    // the stored choices come back at the next load
    const q = await h.openPage({ storage: { talvorTooltips: "1", talvorLowPerformance: "0" } });
    assert.deepEqual(await q.page.evaluate(() => [document.body.classList.contains("tooltips-enabled"), document.body.classList.contains("low-performance")]), [true, false]);
    await q.close();
});

test("guidance tooltip shows an element's text only when enabled", async () => {
    const p = await h.openPage({ storage: { talvorTooltips: "1" } });
    const c = await cellCentre(p, "fractureBtn");
    await p.page.mouse.move(c.x, c.y);
    await p.page.waitForFunction(() => document.getElementById("talvorTooltip").classList.contains("visible"));
    assert.equal(await p.text("#talvorTooltip"), "Generate a new Fragment from the four Engines.");
    const box = await p.page.locator("#talvorTooltip").boundingBox();
    assert.ok(box.y > c.y, "below the pointer");
    // the mix block puts it above the pointer
    const m = await cellCentre(p, "globalMixValue");
    await p.page.mouse.move(m.x, m.y);
    await p.page.waitForFunction(() => document.getElementById("talvorTooltip").textContent.startsWith("Global dry/wet"));
    const box2 = await p.page.locator("#talvorTooltip").boundingBox();
    assert.ok(box2.y + box2.height <= m.y, "above the pointer");
    await p.page.click("#versionMenuBtn");
    await p.page.click("#tooltipsToggle");
    await p.page.mouse.move(c.x, c.y);
    await p.page.waitForTimeout(100);
    assert.equal(await p.hasClass("#talvorTooltip", "visible"), false);
    await p.close();
});

test("demonstration mode without a bridge: fracture, offer and a verdict", async () => {
    const p = await h.openPage({ bridge: false, clock: true });
    await p.page.clock.pauseAt(Date.now() + 2000);
    await p.page.click("#fractureBtn");
    assert.equal(await p.text("#keeperStatus"), "FRACTURING");
    await p.page.clock.runFor(600);
    assert.notEqual(await p.text("#waveReadout"), "");
    await p.page.clock.runFor(600);
    assert.equal(await p.text("#keeperStatus"), "LIMINAL");
    assert.ok(await p.hasClass("#offerBtn", "enabled"));
    await p.page.clock.runFor(300);
    await p.page.click("#offerBtn");
    assert.equal(await p.text("#keeperStatus"), "DECIDING");
    assert.equal(await p.text("#offerBtn"), "· · ·");
    await p.page.clock.runFor(2700);
    const word = await p.text("#offerBtn");
    assert.ok(word === "preserved" || word === "lost", word);
    const count = await p.text("#archiveCount");
    assert.equal(count, word === "preserved" ? "1" : "0");
    await p.page.clock.runFor(1900);
    assert.equal(await p.text("#fragTag"), "NONE");
    assert.equal(await p.text("#keeperStatus"), "WAITING");
    await p.close();
});

test("a press on any control elsewhere closes the menu and the archive's filter panels, and still acts", async () => {
    for (const [target, want] of [["#fractureBtn", "fracture"], ["#offerBtn", "offer"], ["#mutePersistBtn", "setMutePersistence"], ["#fragTag", "setDeltaMode"]]) {
        const p = await h.openPage();
        await p.feed(liminal());
        await p.settle();
        await p.page.click("#versionMenuBtn");
        assert.ok(await p.hasClass("#systemMenu", "open"));
        await p.page.waitForTimeout(280);
        await p.page.click(target);
        assert.equal(await p.hasClass("#systemMenu", "open"), false, target);
        assert.deepEqual((await p.actions()).map((a) => a.action), [want], target);
        await p.close();
    }
    const p = await h.openPage();
    await p.feed(h.stateDoc({ remnants: [h.remnant(0), h.remnant(1)] }));
    await p.page.click(".archive-btn");
    for (const [toggle, panel, target] of [["#vesselToggle", "#vesselPanel", "#tabFav"], ["#tagToggle", "#tagPanel", "#tabAll"],
                                           ["#vesselToggle", "#vesselPanel", '.remnant-item[data-index="1"] .r-star']]) {
        await p.page.waitForTimeout(280);
        await p.page.click(toggle);
        assert.ok(await p.hasClass(panel, "open"));
        await p.page.waitForTimeout(280);
        await p.page.click(target);
        assert.equal(await p.hasClass(panel, "open"), false, `${panel} after a press on ${target}`);
    }
    assert.ok(await p.hasClass("#tabAll", "active"), "the tab still switched");
    assert.equal((await p.named("toggleFavourite")).length, 1, "the star still acted");
    await p.close();
});

test("the page takes every drag and drop itself, so nothing dropped replaces it", async () => {
    const p = await h.openPage();
    await p.feed(liminal());
    const taken = await p.page.evaluate(() => ["dragover", "drop"].map((type) => {
        const dt = new DataTransfer();
        dt.items.add(new File(["x"], "song.wav", { type: "audio/wav" }));
        const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt });
        document.getElementById("waveformArea").dispatchEvent(e);
        return [type, e.defaultPrevented];
    }));
    assert.deepEqual(taken, [["dragover", true], ["drop", true]]);
    await p.close();
});
