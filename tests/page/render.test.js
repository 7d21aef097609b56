"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

after(h.closeBrowser);

async function readout(p) {
    return p.page.evaluate(() => {
        const t = (id) => document.getElementById(id).textContent;
        const c = (id) => document.getElementById(id).getAttribute("class") || "";
        return {
            status: t("keeperStatus"), statusCls: c("keeperStatus"), left: t("bLeft"), right: t("bRight"), tag: t("fragTag"),
            offer: t("offerBtn"), offerCls: c("offerBtn"), fractureDisabled: document.getElementById("fractureBtn").disabled,
            keeper: c("keeperSvg").replace("keeper-svg", "").trim(), badge: t("eventBadge"),
            values: ["pErosion", "pScatter", "pRupture", "pVeil"].map((id) => t(id) + " " + c(id).replace(/^val /, "")),
            title: t("fragmentTitle"), mix: t("globalMixValue"), count: t("archiveCount")
        };
    });
}

test("cycle states drive the status lines, buttons and keeper", async () => {
    const p = await h.openPage();
    const cases = [
        [{ state: "idle" }, { status: "WAITING", statusCls: "keeper-status", left: "IDLE", offer: "offer", offerCls: "offer-btn", keeper: "", fractureDisabled: false }],
        [{ state: "fracturing" }, { status: "FRACTURING", statusCls: "keeper-status fracturing", left: "FRACTURING", offerCls: "offer-btn", keeper: "fracturing-bg", fractureDisabled: false }],
        [{ state: "liminal", canOffer: true, fragment: h.fragment([20, 40, 60, 80]) }, { status: "LIMINAL", left: "FRAGMENT ACTIVE", offerCls: "offer-btn enabled", keeper: "liminal", right: "FRAGMENT IN SUSPENSION", tag: "ACTIVE" }],
        [{ state: "liminal", canOffer: false, fromArchive: true, fragment: h.fragment([20, 40, 60, 80]) }, { offerCls: "offer-btn" }],
        [{ state: "deciding", fragment: h.fragment([20, 40, 60, 80]) }, { status: "DECIDING", left: "THE KEEPER CONSIDERS", offer: "...", offerCls: "offer-btn deciding-state", keeper: "deciding-bg", fractureDisabled: true }],
        [{ state: "weird" }, { status: "WEIRD", statusCls: "keeper-status weird" }]
    ];
    for (const [fields, want] of cases) {
        await p.feed(h.stateDoc(fields));
        const got = await readout(p);
        for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${fields.state}: ${k}`);
    }
    await p.close();
});

test("fragment levels show with their classes; an invalid fragment shows dashes", async () => {
    const p = await h.openPage();
    await p.feed(h.stateDoc({ state: "liminal", fragment: h.fragment([0, 9.99, 10, 99.9]) }));
    assert.deepEqual((await readout(p)).values, ["— lv-null", "TRACE lv-trace", "LOW lv-low", "VOID lv-void"]);
    await p.feed(h.stateDoc({ state: "liminal", fragment: h.fragment([100, 50, 70, 30]) }));
    assert.deepEqual((await readout(p)).values, ["SINGULARITY lv-singularity", "HIGH lv-high", "EXTREME lv-extreme", "MEDIUM lv-medium"]);
    const invalid = h.fragment([50, 50, 50, 50], false);
    await p.feed(h.stateDoc({ state: "liminal", fragment: invalid }));
    assert.deepEqual((await readout(p)).values, ["— lv-null", "— lv-null", "— lv-null", "— lv-null"]);
    // a hostile class name in a level object is not written into the page
    const hostile = h.fragment([50, 50, 50, 50]);
    hostile.levels.erosion = { name: "HIGH", cls: "lv-high\" onclick=\"x" };
    await p.feed(h.stateDoc({ state: "liminal", fragment: hostile }));
    assert.equal((await readout(p)).values[0], "HIGH lv-null");
    await p.close();
});

test("the archive-not-saved notice shows while saves fail, with the reason as its tooltip", async () => {
    const p = await h.openPage();
    const notice = () => p.page.evaluate(() => {
        const n = document.getElementById("archiveNotSaved");
        const hint = document.querySelector(".archive-hint");
        return { shown: n.offsetParent !== null, text: n.textContent, tip: n.title, hint: hint.offsetParent !== null,
                 height: n.offsetParent !== null ? n.offsetHeight : hint.offsetHeight };
    });
    const hintHeight = (await notice()).height;
    const reason = "the archive file could not be written: No space left on device (since 13 Dec 2026 18:20:04)";
    const cases = [
        [{ archiveNotSaved: true, archiveNotSavedReason: reason }, { shown: true, tip: reason, hint: false }],
        [{ archiveNotSaved: true, archiveNotSavedReason: reason, state: "liminal", fragment: h.fragment([50, 50, 50, 50]) }, { shown: true, tip: reason, hint: false }],
        [{ archiveNotSaved: false, archiveNotSavedReason: "" }, { shown: false, tip: "", hint: true }],
        // only a real true shows it; a reason alone or a reason of the wrong type shows nothing wrong
        [{ archiveNotSaved: "true", archiveNotSavedReason: reason }, { shown: false, tip: "", hint: true }],
        [{ archiveNotSaved: true, archiveNotSavedReason: 42 }, { shown: true, tip: "", hint: false }],
        [{ archiveNotSaved: undefined, archiveNotSavedReason: undefined }, { shown: false, tip: "", hint: true }]
    ];
    for (const [fields, want] of cases) {
        await p.feed(h.stateDoc(fields));
        const got = await notice();
        assert.equal(got.shown, want.shown, JSON.stringify(fields));
        assert.equal(got.tip, want.tip, JSON.stringify(fields));
        assert.equal(got.hint, want.hint, JSON.stringify(fields));
        assert.equal(got.text, "ARCHIVE NOT SAVED");
        // the notice takes the hint's place without moving what is below it
        assert.ok(Math.abs(got.height - hintHeight) <= 1, `height ${got.height} against the hint's ${hintHeight}`);
    }
    await p.close();
});

test("mutes, solo and engine order", async () => {
    const p = await h.openPage();
    await p.feed(h.stateDoc({ fragment: h.fragment([50, 50, 50, 50]), state: "liminal", muted: { erosion: true, scatter: false, rupture: true, mirror: false, veil: false },
                              engineOrder: [3, 1, 0, 2], mutePersistence: false }));
    let s = await p.page.evaluate(() => ({
        order: Array.from(document.querySelectorAll("#fragmentProps .fprop")).map((c) => c.dataset.engine),
        muted: Array.from(document.querySelectorAll(".fprop.muted")).map((c) => c.dataset.engine),
        reset: document.getElementById("engineOrderResetBtn").classList.contains("visible"),
        persist: document.getElementById("mutePersistBtn").classList.contains("active")
    }));
    assert.deepEqual(s, { order: ["mirror", "scatter", "erosion", "rupture"], muted: ["erosion", "rupture"], reset: true, persist: false });
    for (const [soloIndex, want] of [[2, "rupture"], [4, null], [1.5, null], ["1", null]]) {
        await p.feed(h.stateDoc({ soloIndex, engineOrder: ["veil", "erosion"] }));
        s = await p.page.evaluate(() => ({
            soloed: Array.from(document.querySelectorAll(".fprop.soloed")).map((c) => c.dataset.engine),
            dimmed: document.querySelectorAll(".fprop.solo-dimmed").length,
            order: Array.from(document.querySelectorAll("#fragmentProps .fprop")).map((c) => c.dataset.engine)
        }));
        assert.deepEqual(s.soloed, want ? [want] : [], `soloIndex ${soloIndex}`);
        assert.equal(s.dimmed, want ? 3 : 0);
        assert.deepEqual(s.order, ["rupture", "erosion", "scatter", "mirror"]);
    }
    await p.close();
});

test("global mix label, ceiling and slider; a mix of 0 shows 0", async () => {
    const p = await h.openPage();
    const cases = [
        [{ globalMix: 0, globalMixCeiling: 100 }, "0", "0", "100", "0%"],
        [{ globalMix: 73.4, globalMixCeiling: 100 }, "73", "73", "100", "73%"],
        [{ globalMix: 80, globalMixCeiling: 60 }, "60/60", "60", "60", "100%"],
        [{ globalMix: 30, globalMixCeiling: 60 }, "30/60", "30", "60", "50%"],
        [{ globalMix: 0, globalMixCeiling: 0 }, "0/0", "0", "0", "0%"],
        [{ globalMix: "80", globalMixCeiling: null }, "100", "100", "100", "100%"],
        [{ globalMix: undefined, globalMixCeiling: undefined }, "100", "100", "100", "100%"]
    ];
    for (const [fields, label, value, max, fill] of cases) {
        await p.feed(h.stateDoc(fields));
        const got = await p.page.evaluate(() => ({
            label: document.getElementById("globalMixValue").textContent,
            value: document.getElementById("globalMixSlider").value, max: document.getElementById("globalMixSlider").max,
            fill: document.documentElement.style.getPropertyValue("--global-mix")
        }));
        assert.deepEqual(got, { label, value, max, fill }, JSON.stringify(fields));
    }
    await p.close();
});

test("a result animates once per id and holds the buttons for its duration", async () => {
    const p = await h.openPage();
    await p.feed(h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([20, 40, 60, 80]), result: { id: 1, preserved: true } }));
    let s = await readout(p);
    assert.equal(s.offer, "preserved");
    assert.equal(s.offerCls, "offer-btn res-remnant");
    assert.equal(s.keeper, "preserve-bg");
    assert.equal(s.fractureDisabled, true);
    assert.equal(await p.text("#bRight"), "REMNANT ARCHIVED");
    assert.ok(await p.hasClass("#presText", "active"));
    // documents during the hold leave the offer button and FRACTURE as the animation set them
    await p.feed(h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([20, 40, 60, 80]), result: { id: 1, preserved: true } }));
    s = await readout(p);
    assert.equal(s.offer, "preserved");
    assert.equal(s.fractureDisabled, true);
    await p.page.waitForTimeout(2450);
    assert.equal(await p.hasClass("#presText", "active"), false);
    // the same id again after the hold: no new animation, the buttons follow the state again
    await p.feed(h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([20, 40, 60, 80]), result: { id: 1, preserved: true } }));
    s = await readout(p);
    assert.equal(s.offer, "offer");
    assert.equal(s.offerCls, "offer-btn enabled");
    assert.equal(s.fractureDisabled, false);
    assert.equal(await p.hasClass("#presText", "active"), false);
    // a new id that was lost
    await p.feed(h.stateDoc({ state: "idle", result: { id: 2, preserved: false } }));
    s = await readout(p);
    assert.equal(s.offer, "lost");
    assert.equal(s.offerCls, "offer-btn res-lost");
    assert.equal(s.keeper, "lost-bg");
    assert.equal(await p.text("#bRight"), "FRAGMENT CONSUMED");
    assert.ok(await p.hasClass("#lostText", "active"));
    await p.close();
});

test("engine events follow the number of engines at maximum", async () => {
    const p = await h.openPage();
    // the singularity sweep runs out on its own timer, so it comes last
    const cases = [
        [[20, 20, 20, 20], "", ""], [[100, 20, 20, 20], "KEEPER'S GAZE", "gaze"], [[100, 100, 20, 20], "INSTABILITY", "instability"],
        [[100, 100, 40, 100], "COLLAPSE", "collapse"], [[100, 100, 100, 100], "SINGULARITY", "singularity"]
    ];
    for (const [values, badge, cls] of cases) {
        await p.feed(h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment(values) }));
        const s = await p.page.evaluate(() => ({
            badge: document.getElementById("eventBadge").textContent, cls: document.getElementById("eventBadge").className,
            keeper: document.getElementById("keeperSvg").className.baseVal,
            flicker: document.getElementById("waveformArea").classList.contains("instability-flicker"),
            breathing: document.querySelectorAll(".val.breathing").length,
            collapse: document.getElementById("collapseOverlay").classList.contains("active"),
            timer: document.getElementById("collapseTimerWrap").classList.contains("visible"),
            sing: document.getElementById("singSweep").classList.contains("active")
        }));
        assert.equal(s.badge, badge);
        assert.equal(s.cls, ("event-badge " + cls).trim());
        assert.equal(s.keeper.includes("gaze"), cls === "gaze");
        assert.equal(s.keeper.includes("singularity-bg"), cls === "singularity");
        assert.equal(s.flicker, cls === "instability");
        assert.equal(s.breathing, cls === "instability" ? 4 : 0);
        assert.equal(s.collapse && s.timer, cls === "collapse");
        assert.equal(s.sing, cls === "singularity");
    }
    // under host bypass no event shows, the tag reads BYPASSED and the waveform has no signal
    await p.feed(h.stateDoc({ state: "liminal", hostBypassed: true, fragment: h.fragment([100, 100, 40, 100]) }));
    await p.page.waitForTimeout(250);
    const s = await readout(p);
    assert.equal(s.badge, "");
    assert.equal(s.tag, "BYPASSED");
    assert.equal(await p.text("#waveReadout"), "NO SIGNAL");
    assert.equal(await p.text("#bRight"), "DAW BYPASS");
    assert.ok(await p.page.evaluate(() => document.body.classList.contains("host-bypassed")));
    await p.close();
});

test("the collapse countdown plays the lost ending by itself, sending nothing", async () => {
    const p = await h.openPage({ clock: true });
    await p.page.clock.pauseAt(Date.now() + 2000);
    await p.clearActions();
    await p.feed(h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([100, 100, 40, 100]) }));
    await p.page.clock.runFor(13500);
    let s = await p.page.evaluate(() => ({
        fill: document.getElementById("collapseTimerFill").style.transform,
        urgent: document.getElementById("collapseTimerFill").classList.contains("urgent"),
        label: document.getElementById("collapseTimerLabel").classList.contains("visible")
    }));
    const scale = parseFloat(/scaleX\(([\d.]+)\)/.exec(s.fill)[1]);
    assert.ok(Math.abs(scale - 6500 / 20000) < 0.01, `fill ${s.fill}`);
    assert.equal(s.urgent, true);
    assert.equal(s.label, true);
    await p.page.clock.runFor(6600);
    s = await readout(p);
    assert.equal(s.offer, "lost");
    assert.equal(s.offerCls, "offer-btn res-lost");
    assert.equal(s.keeper, "lost-bg");
    assert.equal(s.status, "WAITING");
    assert.equal(s.badge, "");
    assert.equal(await p.text("#bRight"), "COLLAPSE — FRAGMENT CONSUMED");
    assert.equal(await p.page.evaluate(() => document.getElementById("bLeft").className), "status-line bm lost");
    await p.page.clock.runFor(1900);
    s = await readout(p);
    assert.deepEqual(s.values, ["— lv-null", "— lv-null", "— lv-null", "— lv-null"]);
    assert.equal(s.tag, "NONE");
    assert.equal(s.offer, "offer");
    assert.equal(s.keeper, "");
    assert.deepEqual(await p.actions(), []);
    await p.close();
});

test("the waveform readout names the dominant unmuted engine", async () => {
    const p = await h.openPage();
    await p.feed(h.stateDoc({ state: "liminal", fragment: h.fragment([30, 10, 42, 42]) }));
    await p.page.waitForFunction(() => document.getElementById("waveReadout").textContent === "VEIL / 42", null, { timeout: 1000 });
    await p.feed(h.stateDoc({ state: "liminal", fragment: h.fragment([30, 10, 42, 42]), muted: { erosion: false, scatter: false, rupture: true, mirror: false } }));
    await p.page.waitForFunction(() => document.getElementById("waveReadout").textContent === "MIRROR / 42", null, { timeout: 1000 });
    const bars = await p.page.evaluate(() => Array.from(document.querySelectorAll(".fbar")).every((b) => b.classList.contains("active") && b.classList.contains("wave-mirror")));
    assert.ok(bars);
    await p.close();
});

test("text from the document is inserted as text, never as markup", async () => {
    const p = await h.openPage();
    const evil = "<img src=x onerror=\"window.__pwned=1\">";
    await p.feed(h.stateDoc({
        state: "liminal", fromArchive: true, remnantName: evil, currentRemnantIndex: 0, fragment: h.fragment([20, 20, 20, 20]),
        remnants: [h.remnant(0, { name: evil, date: "<b>d</b>", time: "<i>t</i>", collection: "<svg onload=alert(1)>", origin: "MERGED", mergedSourceCount: 2 })]
    }));
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(150);
    const s = await p.page.evaluate(() => ({
        title: document.getElementById("fragmentTitle").textContent, pwned: !!window.__pwned,
        imgs: document.querySelectorAll("img, .r-when b, .r-when i, .remnant-item svg[onload]").length, name: document.querySelector(".remnant-item .r-name").value,
        when: document.querySelector(".remnant-item .r-when").textContent, vessel: document.querySelector(".remnant-item .r-vessel").value
    }));
    assert.deepEqual(s, { title: evil, pwned: false, imgs: 0, name: evil, when: "<b>d</b><i>t</i>", vessel: "DEFAULT" });
    await p.close();
});

test("remnant normalisation, counts and fate marks", async () => {
    const p = await h.openPage();
    await p.feed(h.stateDoc({
        currentRemnantIndex: 1, fromArchive: true, remnantName: "  ", state: "liminal", fragment: h.fragment([20, 20, 20, 20]),
        remnants: [
            h.remnant(0, { collection: "unbound", origin: "BOUND", fav: true }),
            h.remnant(1, { collection: "drums", origin: "", fate: "BOUND" }),
            h.remnant(2, { origin: "MERGED", fate: "scarred", hiddenByMerge: true }),
            h.remnant(3, { origin: "MORPHED", fate: "EXTINCT", fav: true })
        ]
    }));
    const s = await p.page.evaluate(() => ({
        count: document.getElementById("archiveCount").textContent, modal: document.getElementById("modalCount").textContent,
        all: document.getElementById("tabAllCount").textContent, fav: document.getElementById("tabFavCount").textContent,
        title: document.getElementById("fragmentTitle").textContent, marks: document.getElementById("fragmentFate").textContent,
        marksVisible: document.getElementById("fragmentFate").classList.contains("visible"),
        morph: document.getElementById("morphBtn").classList.contains("visible")
    }));
    assert.deepEqual(s, { count: "3", modal: "3 REMNANTS", all: "3", fav: "2", title: "REMNANT", marks: "MORPHED", marksVisible: true, morph: true });
    await p.page.click(".archive-btn");
    const rows = await p.page.evaluate(() => Array.from(document.querySelectorAll(".remnant-item")).map((r) => [r.dataset.index, r.querySelector(".r-vessel").value, r.className]));
    assert.deepEqual(rows, [
        ["0", "DEFAULT", "remnant-item is-fav fate-morphed rw-mirror"],
        ["1", "DRUMS", "remnant-item fate-morphed selected rw-mirror"],
        ["3", "DEFAULT", "remnant-item is-fav fate-morphed fate-extinct rw-mirror"]
    ]);
    await p.feed(h.stateDoc({ remnants: [h.remnant(0)] }));
    assert.equal(await p.text("#modalCount"), "1 REMNANT");
    await p.close();
});

test("live performance reported on is switched off again, and the mappings are kept", async () => {
    const p = await h.openPage();
    await p.settle();
    await p.feed(h.stateDoc({ livePerformanceMode: true, liveMidiNotes: [60, 200, -3, "x", 64, 65, 66, 67, 68, 69, 70, 71], liveMidiCcs: [1, 2] }));
    assert.deepEqual(await p.named("setLivePerformanceMode"), [{ event: "talvorAction", action: "setLivePerformanceMode", enabled: false }]);
    const stored = await p.page.evaluate(() => [JSON.parse(localStorage.getItem("talvorLiveNotes")), JSON.parse(localStorage.getItem("talvorLiveCcs")), document.body.classList.contains("live-mode")]);
    // twelve notes are the mappings from before the lock roles, which keep their defaults
    assert.deepEqual(stored, [[60, 127, 0, 39, 64, 65, 66, 67, 68, 69, 70, 71, 44, 45, 46, 47], [1, 74, 71], false]);
    await p.close();
});

test("live MIDI notes: sixteen roles, and twelve from before the locks get the lock roles' defaults", async () => {
    const twelve = [60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71];
    const sixteen = twelve.concat([72, 73, 74, 75]);
    const padded = twelve.concat([44, 45, 46, 47]);
    const defaults = [36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51, 44, 45, 46, 47];
    // the stored copy, read at start-up, fills the live dialog's grid
    for (const [stored, want] of [[twelve, padded], [sixteen, sixteen], [sixteen.slice(0, 13), defaults], [sixteen.concat([76]), defaults]]) {
        const p = await h.openPage({ storage: { talvorLiveNotes: JSON.stringify(stored) } });
        const grid = await p.page.evaluate(() => {
            const g = document.getElementById("liveSetupGrid");
            const inputs = g.querySelectorAll("input");
            return Array.from(g.querySelectorAll("span")).map((s, i) => [s.textContent, inputs[i].value]);
        });
        assert.deepEqual(grid.slice(12, 16).map((x) => x[0]), ["LOCK EROSION", "LOCK SCATTER", "LOCK VEIL", "LOCK MIRROR"]);
        assert.deepEqual(grid.slice(16), [["MIX CC", "1"], ["PRESSURE CC", "74"], ["MACRO CC", "71"]]);
        assert.deepEqual(grid.slice(0, 16).map((x) => +x[1]), want, `stored ${stored.length}`);
        await p.close();
    }
    // the document's notes: the page keeps what it accepted, and stores it
    const p = await h.openPage();
    for (const [notes, want] of [[sixteen, sixteen], [twelve, padded], [sixteen.slice(0, 14), padded], [sixteen.concat([1]), padded], [sixteen, sixteen]]) {
        await p.feed(h.stateDoc({ liveMidiNotes: notes }));
        assert.deepEqual(await p.page.evaluate(() => JSON.parse(localStorage.getItem("talvorLiveNotes"))), want, `${notes.length} notes`);
    }
    await p.close();
});

test("delta and morph body classes and the flowing title", async () => {
    const p = await h.openPage();
    await p.feed(h.stateDoc({ state: "liminal", deltaMode: true, fragment: h.fragment([20, 20, 20, 20]), keeperBias: 2 }));
    assert.equal(await p.text("#fragTag"), "DELTA");
    assert.ok(await p.page.evaluate(() => document.body.classList.contains("delta-mode")));
    assert.equal(await p.page.evaluate(() => document.documentElement.style.getPropertyValue("--keeper-bias-alpha")), "0.227");
    await p.feed(h.stateDoc({ state: "liminal", deltaMode: true, fragment: h.fragment([20, 20, 20, 20], false) }));
    assert.equal(await p.page.evaluate(() => document.body.classList.contains("delta-mode")), false);
    // morph needs a selected remnant
    await p.feed(h.stateDoc({ morphMode: true, morphFragmentActive: true, currentRemnantIndex: -1 }));
    assert.equal(await p.page.evaluate(() => document.body.classList.contains("morph-mode")), false);
    await p.feed(h.stateDoc({ morphMode: true, morphFragmentActive: true, currentRemnantIndex: 0, remnants: [h.remnant(0)], state: "liminal", fragment: h.fragment([20, 20, 20, 20]) }));
    assert.equal(await p.text("#fragmentTitle"), "FLOWING");
    assert.ok(await p.hasClass("#morphBtn", "active"));
    assert.ok(await p.page.evaluate(() => document.body.classList.contains("morph-mode")));
    await p.close();
});
