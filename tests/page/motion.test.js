"use strict";
// What moves on the page: the animations that carry meaning run with their durations; what runs
// for as long as a state lasts only fades and moves (opacity and transform, which a compositor can
// take); and at rest, or hidden, the page asks for no frames it does not draw.
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

after(h.closeBrowser);

// Every CSS animation running, as "target pseudo name duration xIterations", and the properties
// of those that repeat for ever.
const running = (p) => p.page.evaluate(() => {
    const name = (n) => n.id ? "#" + n.id : "." + String(n.className.baseVal !== undefined ? n.className.baseVal : n.className).split(" ")[0];
    const all = [], lasting = {};
    for (const a of document.getAnimations()) {
        if (!(a instanceof CSSAnimation) || a.playState !== "running") continue;
        const t = a.effect.getTiming(), who = name(a.effect.target) + (a.effect.pseudoElement || "");
        all.push(`${who} ${a.animationName} ${t.duration} x${t.iterations}`);
        if (t.iterations === Infinity) {
            const props = lasting[who + " " + a.animationName] = new Set();
            for (const k of a.effect.getKeyframes()) Object.keys(k).forEach((prop) => props.add(prop));
            ["offset", "computedOffset", "easing", "composite"].forEach((k) => props.delete(k));
        }
    }
    for (const k of Object.keys(lasting)) lasting[k] = Array.from(lasting[k]).sort();
    return { all, lasting };
});

const liminal = (values, fields = {}) => h.stateDoc(Object.assign({ state: "liminal", canOffer: true, fragment: h.fragment(values) }, fields));
test("the animations that carry meaning run for their time, and what lasts only fades and moves", async () => {
    const p = await h.openPage();
    const cases = [
        ["at rest", h.stateDoc(), []],
        ["fracturing", h.stateDoc({ state: "fracturing", fragment: h.fragment([40, 50, 60, 70]) }),
            ["#keeperSvg kEmerge 1100 x1", "#keeperStatus statusPulse 500 xInfinity", "#fractureBtn::before glowRise 350 xInfinity"]],
        ["deciding", h.stateDoc({ state: "deciding", fragment: h.fragment([40, 50, 60, 70]) }),
            ["#keeperSvg kConsider 2600 x1", "#offerBtn::after glowBreath 1300 xInfinity"]],
        ["gaze", liminal([100, 50, 60, 70]), ["#keeperSvg kGaze 800 xInfinity"]],
        ["instability", liminal([100, 100, 60, 70]),
            ["#waveformArea flicker 2500 xInfinity", "#pErosion breathe 1500 xInfinity", "#fractureBtn instabilityShake 2500 xInfinity"]],
        ["collapse", liminal([100, 100, 100, 70]),
            ["#collapseOverlay::before glowFade 1200 xInfinity", "#collapseOverlay::after glowBreath 1200 xInfinity",
             "#fractureBtn::before glowBreath 1200 xInfinity", "#offerBtn::before glowBreath 1200 xInfinity"]],
        ["singularity", liminal([100, 100, 100, 100]),
            ["#keeperSvg kStrobe 4000 x1", "#singSweep singSweep 4000 x1", "#singText wordShow 4000 x1", "#pErosion singPulse 300 xInfinity"]],
        ["preserved", liminal([40, 50, 60, 70], { result: { id: 1, preserved: true } }),
            ["#keeperSvg kPreserve 1800 x1", "#presSweep sweepMove 2150 x1", "#presText wordShow 1800 x1"]],
        ["lost", h.stateDoc({ result: { id: 2, preserved: false } }),
            ["#keeperSvg kLose 1800 x1", "#lostSweep sweepMove 1720 x1", "#lostText wordShow 1800 x1"]],
        ["armed", liminal([40, 50, 60, 70], { fracturePending: true, fractureTiming: 3 }), ["#fractureBtn::after armedWait 1000 xInfinity"]]
    ];
    for (const [name, doc, want] of cases) {
        await p.feed(doc);
        await p.page.waitForTimeout(60);
        const got = await running(p);
        assert.deepEqual(want.filter((w) => !got.all.includes(w)), [], `${name}: not running (running: ${got.all.join(", ")})`);
        for (const [who, props] of Object.entries(got.lasting)) {
            assert.deepEqual(props.filter((k) => k !== "opacity" && k !== "transform"), [], `${name}: ${who} repaints for as long as it runs`);
        }
        if (name === "preserved") await p.page.waitForTimeout(2400);
    }
    // a row collapsing into a merge
    await p.feed(h.stateDoc({ remnants: [h.remnant(0), h.remnant(1)] }));
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(300);
    await p.page.evaluate(() => document.querySelector(".remnant-item").classList.add("merge-collapsing"));
    assert.ok((await running(p)).all.includes(".remnant-item mergeCollapse 460 x1"));
    await p.close();
});

test("the archive's lineage flow is the one lasting animation that repaints, and it steps", async () => {
    const p = await h.openPage();
    const rows = [h.remnant(0), h.remnant(1), h.remnant(2)];
    rows[2] = h.remnant(2, { origin: "MORPHED", morphSourceKey: rows[0].stableKey });
    await p.feed(h.stateDoc({ remnants: rows }));
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(300);
    const flow = await p.page.evaluate(() => {
        const a = document.querySelector(".lineage-flow").getAnimations()[0];
        return { name: a.animationName, duration: a.effect.getTiming().duration, easing: getComputedStyle(a.effect.target).animationTimingFunction };
    });
    assert.deepEqual(flow, { name: "lineageFlow", duration: 1900, easing: "steps(29)" });
    await p.close();
});

// The keeper's parts as the script turns them: degrees (clockwise positive) and, for the core,
// its scale and opacity, with the page clock they were read at.
const keeperPose = (p) => p.page.evaluate(() => {
    const deg = (id) => {
        const m = /rotate\(([-\d.]+) 120 120\)/.exec(document.getElementById(id).getAttribute("transform") || "");
        return m ? +m[1] : null;
    };
    const core = document.getElementById("keeperCore");
    const scale = /scale\(([\d.]+)\)/.exec(core.getAttribute("transform") || "");
    return { t: performance.now(), turns: ["keeperSpikesA", "keeperSpikesB", "keeperRingA", "keeperRingB", "keeperOrbitA", "keeperOrbitB", "keeperOrbitC"].map(deg),
             scale: scale ? +scale[1] : null, opacity: core.getAttribute("opacity") === null ? null : +core.getAttribute("opacity") };
});

test("the keeper's parts turn at their speeds in steps, stand in low performance and wait under the archive", async () => {
    const p = await h.openPage();
    await p.feed(h.stateDoc({ remnants: [h.remnant(0)] }));
    await p.page.waitForTimeout(300);
    // seconds per turn, clockwise positive: spikes, dashed rings, orbits
    const periods = [26, -34, 18, -11, 15, -21, 28];
    const a = await keeperPose(p);
    await p.page.waitForTimeout(900);
    const b = await keeperPose(p);
    const seconds = (b.t - a.t) / 1000;
    periods.forEach((period, i) => {
        const turned = ((b.turns[i] - a.turns[i]) % 360 + 540) % 360 - 180;
        // a step may be up to one beat (1/10 s at rest) early or late at either reading
        assert.ok(Math.abs(turned - 360 / period * seconds) <= 360 / Math.abs(period) * 0.2 + 0.01,
                  `part ${i}: ${turned.toFixed(2)} degrees in ${seconds.toFixed(2)} s, ${period} s a turn`);
    });
    // the breath: scale 1 to 1.14 while the opacity goes 1 to .8, together
    for (const pose of [a, b]) {
        assert.ok(pose.scale >= 1 && pose.scale <= 1.14, `core scale ${pose.scale}`);
        assert.ok(Math.abs((pose.scale - 1) / 0.14 - (1 - pose.opacity) / 0.2) < 0.01, `core scale ${pose.scale} with opacity ${pose.opacity}`);
    }

    // stepped, not one pose a frame: 10 a second resting faint, 12 to 15 (with the waveform's
    // redraws) while a fragment sounds; the count holds the pose at the start too
    const poses = () => p.page.evaluate(() => new Promise((done) => {
        const seen = new Set(), node = document.getElementById("keeperRingB"), t0 = performance.now();
        (function look() {
            seen.add(node.getAttribute("transform"));
            if (performance.now() - t0 < 1000) requestAnimationFrame(look); else done(seen.size);
        })();
    }));
    const resting = await poses();
    assert.ok(resting >= 9 && resting <= 12, `${resting} poses in a second at rest`);
    await p.feed(liminal([40, 50, 0, 0], { remnants: [h.remnant(0)] }));
    await p.page.waitForTimeout(300);
    const sounding = await poses();
    assert.ok(sounding >= 11 && sounding <= 17, `${sounding} poses in a second sounding`);

    // under the open archive the picture waits where it is
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(300);
    const open1 = await keeperPose(p);
    await p.page.waitForTimeout(400);
    assert.deepEqual((await keeperPose(p)).turns, open1.turns, "turning under the archive");
    await p.page.keyboard.press("Escape");
    await p.page.waitForTimeout(400);
    assert.notDeepEqual((await keeperPose(p)).turns, open1.turns, "still after the archive closed");

    await p.close();

    // low performance: at rest
    const q = await h.openPage({ storage: { talvorLowPerformance: "1" } });
    await q.feed(h.stateDoc());
    await q.page.waitForTimeout(300);
    const low = await keeperPose(q);
    assert.deepEqual([low.turns, low.scale, low.opacity], [[null, null, null, null, null, null, null], null, null]);
    await q.close();
});

// Counts the animation frames the page asks for, and whether the waveform's bars were written.
const watchFrames = (p) => p.page.evaluate(() => {
    if (!window.__raf) {
        const raf = window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = (f) => { window.__rafCount++; return raf(f); };
        window.__raf = true;
    }
    window.__rafCount = 0;
    window.__bars = Array.from(document.querySelectorAll(".fbar")).map((b) => b.style.getPropertyValue("--bar-scale")).join();
});
const framesAsked = (p) => p.page.evaluate(() => ({
    frames: window.__rafCount, barsWritten: Array.from(document.querySelectorAll(".fbar")).map((b) => b.style.getPropertyValue("--bar-scale")).join() !== window.__bars
}));
const setHidden = (p, hidden) => p.page.evaluate((on) => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => on });
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (on ? "hidden" : "visible") });
    document.dispatchEvent(new Event("visibilitychange"));
}, hidden);

test("at rest and sounding the keeper and the waveform share frames; hidden, for none, and it picks up where it was", async () => {
    const p = await h.openPage();
    await p.feed(h.stateDoc());
    await p.page.waitForTimeout(300);
    // waiting: the keeper steps 10 times a second and most of the waveform's redraws (every 210 ms)
    // share those frames: not 15 frames a second, and not sixty
    await watchFrames(p);
    await p.page.waitForTimeout(1000);
    const resting = await framesAsked(p);
    assert.ok(resting.frames >= 8 && resting.frames <= 14, `${resting.frames} frames asked for in a second at rest`);
    // sounding, four engines: a frame per redraw (82 ms), the keeper's steps in them
    await p.feed(liminal([40, 50, 60, 70]));
    await p.page.waitForTimeout(300);
    await watchFrames(p);
    await p.page.waitForTimeout(1000);
    const sounding = await framesAsked(p);
    assert.ok(sounding.frames >= 10 && sounding.frames <= 14 && sounding.barsWritten, `${JSON.stringify(sounding)} in a second sounding`);

    // a sounding fragment with three engines at their maximum: waveform and collapse countdown
    await p.feed(liminal([100, 100, 100, 70]));
    await p.page.waitForTimeout(300);
    await watchFrames(p);
    await p.page.waitForTimeout(300);
    assert.ok((await framesAsked(p)).barsWritten);
    const fill = () => p.page.evaluate(() => +/scaleX\(([\d.]+)\)/.exec(document.getElementById("collapseTimerFill").style.transform)[1]);
    await setHidden(p, true);
    const hiddenAt = await fill();
    await watchFrames(p);
    await p.page.waitForTimeout(700);
    assert.deepEqual(await framesAsked(p), { frames: 0, barsWritten: false }, "hidden");
    assert.equal(await fill(), hiddenAt);
    // shown again: both run on, the countdown from where the clock has got to
    await setHidden(p, false);
    await watchFrames(p);
    await p.page.waitForTimeout(300);
    const shown = await framesAsked(p);
    assert.ok(shown.frames > 5 && shown.barsWritten, JSON.stringify(shown));
    assert.ok(await fill() < hiddenAt - 0.04, "the countdown went on while hidden");
    await p.close();
});
