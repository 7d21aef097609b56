// ---------------------------------------------------------------- archive browser
// The archive dialog: opening and closing, the tabs, search, vessel and level filters, the list of
// rows (built lazily and reused while unchanged), the lineage wires between morphed rows and their
// sources, and the jump buttons. What a row's controls do is in archive-edits.js.
// With hundreds of remnants and a document every 64 ms, a document touches only the rows whose
// remnant changed, and the lineage draws only the wires that can be seen.
function createArchive({ page, el, bridge, render }) {
    const { ENGINE_KEYS, COLLECTIONS, LEVEL_NAMES, $, now, clamp, setText, levelName, levelClass, focusIntoDialog, focusOutOfDialog } = TalvorCommon;
    const { redrawCounts, marksOf, fillMarks } = render;
    const ENGINE_LABELS = { erosion: "EROSION", scatter: "SCATTER", rupture: "VEIL", mirror: "MIRROR" };
    const FILTER_GROUPS = ["erosion", "scatter", "rupture", "veil"];

    let activeTab = "all";
    let archiveSearchTerm = "";
    let activeVessels = new Set();
    let activeFilters = { erosion: new Set(), scatter: new Set(), rupture: new Set(), veil: new Set() };
    let tagPanelOpen = false, vesselPanelOpen = false;
    const DOUBLE_PRESS_MS = 500;

    const archiveOpen = () => el.overlay.classList.contains("open");
    function archiveBusy() {
        const a = document.activeElement;
        if (a && el.overlay.contains(a) && /^(INPUT|SELECT|TEXTAREA)$/.test(a.tagName)) return true;
        return !!page.remnantMouseState || page.mergeActionPending || page.severActionPending || now() < page.archiveInteractionUntil;
    }

    function openArchive() {
        el.overlay.classList.add("open");
        document.body.classList.add("archive-open");
        renderArchive();
        syncPanels();
        el.archiveSearchInput.value = archiveSearchTerm;
        el.archiveSearchWrap.classList.toggle("has-text", archiveSearchTerm.trim() !== "");
        focusIntoDialog(el.overlay);
        requestAnimationFrame(() => { drawLineage(); updateJumpButtons(); });
    }
    function closeArchive() {
        // The dialog closes on the first press of a double-click; the second must not land on the
        // instrument underneath (an engine cell, the mix, FRACTURE).
        if (archiveOpen()) page.pressesSwallowedUntil = now() + DOUBLE_PRESS_MS;
        closePanels();
        page.remnantMouseState = null;
        el.overlay.classList.remove("open");
        document.body.classList.remove("archive-open");
        focusOutOfDialog(el.overlay);
        drawLineage();
        updateJumpButtons();
    }
    function closePanels() { tagPanelOpen = false; vesselPanelOpen = false; syncPanels(); }
    function togglePanel(which) {
        if (which === "tag") { tagPanelOpen = !tagPanelOpen; if (tagPanelOpen) vesselPanelOpen = false; }
        else { vesselPanelOpen = !vesselPanelOpen; if (vesselPanelOpen) tagPanelOpen = false; }
        syncPanels();
    }
    function filtersActive(group) { return activeFilters[group].size > 0; }
    function anyLevelFilter() { return FILTER_GROUPS.some(filtersActive); }
    function syncPanels() {
        el.tagPanel.classList.toggle("open", tagPanelOpen);
        el.vesselPanel.classList.toggle("open", vesselPanelOpen);
        el.tagToggle.classList.toggle("active", tagPanelOpen || anyLevelFilter());
        el.vesselToggle.classList.toggle("active", vesselPanelOpen || activeVessels.size > 0);
        el.vesselFilters.querySelectorAll(".pill").forEach((p) => p.classList.toggle("active", activeVessels.has(p.dataset.value)));
        FILTER_GROUPS.forEach((g) => {
            $("f-" + g).querySelectorAll(".pill").forEach((p) => p.classList.toggle("active", activeFilters[g].has(p.dataset.value)));
        });
    }
    function setTab(tab) {
        activeTab = tab === "fav" ? "fav" : "all";
        el.tabAll.classList.toggle("active", activeTab === "all");
        el.tabFav.classList.toggle("active", activeTab === "fav");
        el.modalBody.scrollTop = 0;
        renderArchive();
    }
    function onSearchInput() {
        archiveSearchTerm = el.archiveSearchInput.value;
        el.modalBody.scrollTop = 0;
        el.archiveSearchWrap.classList.toggle("has-text", archiveSearchTerm.trim() !== "");
        renderArchive();
    }
    function onSearchClear() {
        archiveSearchTerm = "";
        el.archiveSearchInput.value = "";
        el.archiveSearchWrap.classList.remove("has-text");
        renderArchive();
        el.archiveSearchInput.focus();
    }

    function buildPills() {
        for (const c of COLLECTIONS) {
            const p = document.createElement("button");
            p.type = "button"; p.className = "pill vessel-pill"; p.dataset.value = c; p.textContent = c;
            el.vesselFilters.appendChild(p);
        }
        for (const g of FILTER_GROUPS) {
            const box = $("f-" + g);
            for (const n of LEVEL_NAMES) {
                const p = document.createElement("button");
                p.type = "button"; p.className = "pill level-pill " + levelClass(n); p.dataset.value = n; p.textContent = n;
                box.appendChild(p);
            }
        }
    }
    function onPillClick(e) {
        const p = e.target.closest(".pill");
        if (!p) return;
        const box = p.parentElement;
        if (box === el.vesselFilters) {
            const v = p.dataset.value;
            if (activeVessels.has(v)) activeVessels.delete(v); else activeVessels.add(v);
        } else {
            const set = activeFilters[box.dataset.group];
            const v = p.dataset.value;
            if (set.has(v)) set.delete(v); else set.add(v);
        }
        syncPanels();
        el.modalBody.scrollTop = 0;
        renderArchive();
    }

    function searchTerm() { return archiveSearchTerm.trim().toLowerCase(); }
    function tabRows() {
        const out = [];
        for (let i = 0; i < page.remnants.length; i++) {
            const r = page.remnants[i];
            if (r.hiddenByMerge) continue;
            if (activeTab === "fav" && !r.fav) continue;
            out.push(r);
        }
        return out;
    }
    function passesFilters(r, term) {
        if (term && r.name.toLowerCase().indexOf(term) < 0) return false;
        if (activeVessels.size > 0 && !activeVessels.has(r.collection)) return false;
        for (const g of FILTER_GROUPS) {
            const set = activeFilters[g];
            if (set.size > 0 && !set.has(levelName(r[g]))) return false;
        }
        return true;
    }
    function visibleRows() {
        const term = searchTerm();
        return tabRows().filter((r) => passesFilters(r, term));
    }

    // What decides a redraw after a document: the view's settings, and for every row it shows the
    // fields below. Kept as a copy of those fields, compared field by field, so a document that
    // changes nothing builds nothing.
    function viewHead() {
        const parts = [activeTab, searchTerm(), Array.from(activeVessels).sort().join(",")];
        for (const g of FILTER_GROUPS) parts.push(Array.from(activeFilters[g]).sort().join(","));
        parts.push(page.selectedRemnantIndex, page.mergeMode ? 1 : 0, page.mergeSelection.slice().sort().join(","), page.remnants.length);
        return parts.join("\u0002");
    }
    function signatureOf(r) {
        return { index: r.index, stableKey: r.stableKey, name: r.name, fav: r.fav, collection: r.collection, origin: r.origin, fate: r.fate,
                 invalid: r.invalid, hiddenByMerge: r.hiddenByMerge, maxMix: r.maxMix, order: r.engineOrder.slice() };
    }
    function sameSignature(o, r) {
        return o.index === r.index && o.stableKey === r.stableKey && o.name === r.name && o.fav === r.fav && o.collection === r.collection &&
               o.origin === r.origin && o.fate === r.fate && o.invalid === r.invalid && o.hiddenByMerge === r.hiddenByMerge && o.maxMix === r.maxMix &&
               sameOrder(o.order, r.engineOrder);
    }
    const sameOrder = (a, b) => a[0] === b[0] && a[1] === b[1] && a[2] === b[2] && a[3] === b[3];
    let drawnHead = null, drawnRows = [];
    function markDrawn(rows) {
        drawnHead = viewHead();
        const list = rows || visibleRows(), next = new Array(list.length);
        for (let i = 0; i < list.length; i++) {
            const o = drawnRows[i];
            next[i] = o && sameSignature(o, list[i]) ? o : signatureOf(list[i]);
        }
        drawnRows = next;
    }
    function differsFromDrawn(rows) {
        if (drawnHead === null || rows.length !== drawnRows.length || viewHead() !== drawnHead) return true;
        for (let i = 0; i < rows.length; i++) if (!sameSignature(drawnRows[i], rows[i])) return true;
        return false;
    }

    function strongestEngine(r) {
        let best = "erosion", v = -1;
        for (const k of ENGINE_KEYS) { const x = k === "mirror" ? r.veil : r[k]; if (x > v) { v = x; best = k; } }
        return v > 0 ? best : "erosion";
    }

    let rowTemplate = null;
    function makeRowTemplate() {
        const row = document.createElement("div");
        row.className = "remnant-item";
        const star = document.createElement("button"); star.type = "button"; star.className = "r-star"; row.appendChild(star);
        const num = document.createElement("span"); num.className = "r-num"; row.appendChild(num);
        const name = document.createElement("input"); name.type = "text"; name.className = "r-name"; name.placeholder = "name\u2026";
        name.spellcheck = false; name.autocomplete = "off"; name.maxLength = 64; row.appendChild(name);
        const sel = document.createElement("select"); sel.className = "r-vessel";
        for (const c of COLLECTIONS) { const o = document.createElement("option"); o.value = c; o.textContent = c; sel.appendChild(o); }
        row.appendChild(sel);
        const wave = document.createElement("div"); wave.className = "r-wave"; row.appendChild(wave);
        const engines = document.createElement("div"); engines.className = "r-engines";
        for (let i = 0; i < 4; i++) {
            const c = document.createElement("div"); c.className = "r-eng";
            const l = document.createElement("span"); l.className = "r-eng-l";
            const v = document.createElement("span"); v.className = "r-eng-v";
            c.appendChild(l); c.appendChild(v); engines.appendChild(c);
        }
        row.appendChild(engines);
        const status = document.createElement("div"); status.className = "r-status"; row.appendChild(status);
        const when = document.createElement("div"); when.className = "r-when";
        when.appendChild(document.createElement("span")); when.appendChild(document.createElement("span"));
        row.appendChild(when);
        return row;
    }

    const SVG_NS = "http://www.w3.org/2000/svg";
    const SEVER_ICON = "M1 6.5h4.2M1 6.5l2-2M1 6.5l2 2M12 6.5H7.8M12 6.5l-2-2M12 6.5l-2 2";
    const EXPORT_ICON = "M6 1.5v6.5M3.5 4 6 1.5 8.5 4M1.5 7.5v3.5h9V7.5";

    function wavePath(data) {
        let d = "";
        const n = Math.min(data.length, 28);
        for (let i = 0; i < n; i++) {
            const h = clamp(Math.round(data[i]), 0, 30);
            d += "M" + (i * 3) + " " + ((30 - h) / 2) + "h2v" + h + "h-2z";
        }
        return d;
    }
    function iconButton(cls, title, viewBox, icon) {
        const btn = document.createElement("button");
        btn.type = "button";
        btn.className = cls;
        btn.title = title;
        const svg = document.createElementNS(SVG_NS, "svg");
        svg.setAttribute("viewBox", viewBox);
        const p = document.createElementNS(SVG_NS, "path");
        p.setAttribute("d", icon); p.setAttribute("fill", "none"); p.setAttribute("stroke", "currentColor"); p.setAttribute("stroke-width", "1.2");
        svg.appendChild(p);
        btn.appendChild(svg);
        return btn;
    }

    // A row's cells are made once (createRow) for the kind of row it is, and filled (fillRow) with
    // what its remnant shows; filling again writes only what differs, so an open list follows a
    // changed remnant by touching that row alone.
    const severable = (r) => r.origin === "MERGED" && r.mergedSourceCount > 0;
    const shapeOf = (r) => (r.invalid ? "invalid" : "wave") + (severable(r) ? " sever" : "");
    function createRow(r) {
        if (!rowTemplate) rowTemplate = makeRowTemplate();
        const row = rowTemplate.cloneNode(true);
        row.dataset.index = String(r.index);
        row.dataset.key = keyOf(r);
        const cell = row.children[4];
        if (r.invalid) {
            cell.className = "r-reject";
            const a = document.createElement("span"); a.textContent = "THE KEEPER REJECTS";
            const b = document.createElement("span"); b.textContent = "THIS FALSE MEMORY";
            cell.appendChild(a); cell.appendChild(document.createElement("br")); cell.appendChild(b);
        } else {
            const svg = document.createElementNS(SVG_NS, "svg");
            svg.setAttribute("viewBox", "0 0 84 30");
            svg.setAttribute("preserveAspectRatio", "none");
            svg.appendChild(document.createElementNS(SVG_NS, "path"));
            cell.appendChild(svg);
        }
        const exp = iconButton("exp-btn", "Export this Remnant to a file", "0 0 12 12", EXPORT_ICON);
        exp.setAttribute("aria-label", "Export");
        exp.disabled = !bridge.hasBridge;
        row.appendChild(exp);
        if (severable(r)) row.appendChild(iconButton("del-btn sever-btn", "Sever", "0 0 13 13", SEVER_ICON));
        else {
            const btn = document.createElement("button");
            btn.type = "button";
            btn.className = "del-btn";
            btn.title = "Delete";
            btn.textContent = "\u00d7";
            row.appendChild(btn);
        }
        return row;
    }
    const statusShown = new WeakMap();
    function fillRow(row, r) {
        const gi = r.index;
        const selected = gi === page.selectedRemnantIndex;
        let cls = "remnant-item";
        if (r.fav) cls += " is-fav";
        if (r.origin === "MERGED") cls += " fate-merged";
        if (r.origin === "MORPHED") cls += " fate-morphed";
        if (r.fate) cls += " fate-" + r.fate.toLowerCase();
        if (selected) cls += " selected";
        if (page.mergeSelection.indexOf(keyOf(r)) >= 0) cls += " merge-selected";
        if (r.invalid) cls += " invalid";
        cls += " rw-" + strongestEngine(r);
        if (row.className !== cls) row.className = cls;
        const c = row.children;
        setText(c[0], r.fav ? "\u2605" : "\u2606");
        c[0].classList.toggle("starred", r.fav);
        setText(c[1], String(gi + 1).padStart(2, "0"));
        if (c[2].value !== r.name) c[2].value = r.name;
        if (c[2].title !== r.name) c[2].title = r.name;
        if (c[3].value !== r.collection) c[3].value = r.collection;
        if (!r.invalid) {
            const path = c[4].firstChild.firstChild, d = wavePath(r.waveData);
            if (path.getAttribute("d") !== d) path.setAttribute("d", d);
        }
        const engCells = c[5].children;
        r.engineOrder.forEach((k, i) => {
            const n = levelName(k === "mirror" ? r.veil : r[k]);
            setText(engCells[i].firstChild, ENGINE_LABELS[k]);
            setText(engCells[i].lastChild, n);
            const vc = "r-eng-v " + levelClass(n);
            if (engCells[i].lastChild.className !== vc) engCells[i].lastChild.className = vc;
        });
        const marks = selected ? null : marksOf(r);
        const status = selected ? "\u0001" : marks.join("|");
        if (statusShown.get(c[6]) !== status) {
            statusShown.set(c[6], status);
            if (selected) { c[6].textContent = "Selected"; c[6].classList.add("is-selected"); }
            else { fillMarks(c[6], marks); c[6].classList.remove("is-selected"); }
        }
        setText(c[7].firstChild, r.date);
        setText(c[7].lastChild, r.time);
    }
    function buildRow(r) {
        const row = createRow(r);
        fillRow(row, r);
        return row;
    }

    // Draws the list from the rows passing the tab and filters (visibleRows(), or the caller's copy
    // with the number of rows on the tab).
    function renderArchive(visible, onTab) {
        redrawCounts();
        const list = el.remnantList;
        const total = visible ? onTab : tabRows().length;
        const filtered = visible || (total ? visibleRows() : []);
        syncMergeToolbar(filtered);
        const filterOn = searchTerm() !== "" || activeVessels.size > 0 || anyLevelFilter();
        markDrawn(filtered);
        if (total === 0) {
            setText(el.filterCount, "");
            showEmpty(activeTab === "fav" ? "no favourites yet \u2014 star a remnant" : "no remnants preserved");
            return;
        }
        setText(el.filterCount, filterOn ? filtered.length + " / " + total + " SHOWN" : total + (total === 1 ? " REMNANT" : " REMNANTS"));
        if (filtered.length === 0) {
            showEmpty("no remnants match current filter");
            return;
        }
        el.emptyMsg.classList.remove("visible");
        // A row whose remnant is drawn as it is stays as it is, so a rename or a star touches one row.
        // Rows to draw in and near the visible part are drawn now; the others keep what they show
        // (or start as placeholders of the same height) and are drawn over the next frames, so one
        // document never draws hundreds.
        const before = rowStates;
        rowStates = new Map();
        rowByIndex = new Map();
        const generation = ++renderGeneration;
        const first = Math.floor(el.modalBody.scrollTop / ROW_PITCH) - 4;
        const last = first + Math.ceil(Math.max(el.modalBody.clientHeight, 400) / ROW_PITCH) + 8;
        // what the budget leaves after the part in view, for rows elsewhere (a single changed row is
        // built at once wherever it is)
        let elsewhere = filtered.length <= ROW_BUILD_BUDGET ? ROW_BUILD_BUDGET : Math.max(0, ROW_BUILD_BUDGET - (last - first + 1));
        const pending = [];
        const rows = new Array(filtered.length);
        for (let i = 0; i < filtered.length; i++) {
            const r = filtered[i];
            const id = r.index;
            let st = before.get(id);
            before.delete(id);   // a state serves one row, even when a document repeats an index
            if (st && st.key !== keyOf(r)) st = undefined;
            if (!st || !st.drawn || !drawnAsIs(st.drawn, r)) {
                const now = (i >= first && i <= last) || elsewhere-- > 0;
                // a row of the same kind is filled again in place; another kind is made anew
                const reuse = st && !st.placeholder && st.shape === shapeOf(r);
                if (now) {
                    if (reuse) fillRow(st.el, r);
                    else st = { el: buildRow(r), shape: shapeOf(r), key: keyOf(r) };
                    st.drawn = drawnOf(r);
                } else {
                    if (reuse) st.drawn = null;
                    else if (!st || !st.placeholder) st = { el: placeholderRow(r), drawn: null, placeholder: true, key: keyOf(r) };
                    pending.push({ st: st, r: r, id: id, at: i });
                }
            }
            rowStates.set(id, st);
            rowByIndex.set(r.index, st.el);
            rows[i] = st.el;
        }
        if (pending.length) requestAnimationFrame(() => fillPlaceholders(pending, generation));
        const same = rows.length === listed.length && rows.every((row, i) => row === listed[i]);
        listed = rows;
        if (!same) patchList(list, rows);
        afterArchiveDraw();
    }
    let listed = [];   // the list's rows, in order, as last put there
    // Patch the list in place: rows that stay where they are are not touched.
    function patchList(list, rows) {
        const keep = new Set(rows);
        let at = list.firstElementChild;
        for (const row of rows) {
            while (at && !keep.has(at)) { const next = at.nextElementSibling; at.remove(); at = next; }
            if (at === row) { at = at.nextElementSibling; continue; }
            list.insertBefore(row, at);
        }
        while (at) { const next = at.nextElementSibling; at.remove(); at = next; }
    }

    function showEmpty(message) {
        setText(el.emptyMsg, message);
        el.emptyMsg.classList.add("visible");
        el.remnantList.textContent = "";
        listed = [];
        rowStates = new Map();
        rowByIndex = new Map();
        ++renderGeneration;
        afterArchiveDraw();
    }

    // Drawn rows by archive index, for the remnant key they were drawn for: the element and a copy of
    // what it shows; and the elements alone, for the lineage, the jump buttons and gestures.
    let rowStates = new Map();
    let rowByIndex = new Map();
    let renderGeneration = 0;
    const ROW_PITCH = 49;          // row height 46 px and the list's 3 px gap
    const ROW_BUILD_BUDGET = 24;
    const ROWS_PER_FRAME = 60;

    const mergePicked = (r) => page.mergeSelection.length > 0 && page.mergeSelection.indexOf(keyOf(r)) >= 0;
    function drawnOf(r) {
        return { index: r.index, stableKey: r.stableKey, name: r.name, fav: r.fav, collection: r.collection, origin: r.origin, fate: r.fate,
                 invalid: r.invalid, mergedSourceCount: r.mergedSourceCount, erosion: r.erosion, scatter: r.scatter, rupture: r.rupture,
                 veil: r.veil, date: r.date, time: r.time, order: r.engineOrder.slice(), wave: r.waveData.slice(),
                 selected: r.index === page.selectedRemnantIndex, merge: mergePicked(r) };
    }
    function drawnAsIs(d, r) {
        if (d.index !== r.index || d.stableKey !== r.stableKey || d.name !== r.name || d.fav !== r.fav || d.collection !== r.collection ||
            d.origin !== r.origin || d.fate !== r.fate || d.invalid !== r.invalid || d.mergedSourceCount !== r.mergedSourceCount ||
            d.erosion !== r.erosion || d.scatter !== r.scatter || d.rupture !== r.rupture || d.veil !== r.veil || d.date !== r.date ||
            d.time !== r.time || !sameOrder(d.order, r.engineOrder) || d.selected !== (r.index === page.selectedRemnantIndex) ||
            d.merge !== mergePicked(r)) return false;
        const w = r.waveData;
        if (d.wave.length !== w.length) return false;
        for (let i = 0; i < w.length; i++) if (d.wave[i] !== w[i]) return false;
        return true;
    }

    function placeholderRow(r) {
        const row = document.createElement("div");
        row.className = "remnant-item placeholder";
        row.dataset.index = String(r.index);
        row.dataset.key = keyOf(r);
        return row;
    }
    function fillPlaceholders(pending, generation) {
        if (generation !== renderGeneration) return;
        const chunk = pending.splice(0, ROWS_PER_FRAME);
        for (const p of chunk) {
            const st = p.st;
            if (rowStates.get(p.id) !== st || !st.el.parentNode) continue;
            if (st.placeholder) {
                const row = buildRow(p.r);
                st.el.replaceWith(row);
                if (listed[p.at] === st.el) listed[p.at] = row;
                st.el = row;
                st.shape = shapeOf(p.r);
                st.placeholder = false;
                rowByIndex.set(p.r.index, row);
            } else fillRow(st.el, p.r);
            st.drawn = drawnOf(p.r);
        }
        if (pending.length) requestAnimationFrame(() => fillPlaceholders(pending, generation));
        else afterArchiveDraw();
    }
    // A row changed in place (star, name, vessel) no longer shows what it was drawn from.
    function evictRow(row) {
        for (const st of rowStates.values()) if (st.el === row) { st.drawn = null; return; }
    }

    let archiveFramePending = false;
    function afterArchiveDraw() {
        if (archiveFramePending) return;
        archiveFramePending = true;
        requestAnimationFrame(() => { archiveFramePending = false; drawLineage(); updateJumpButtons(); });
    }

    function rowFor(gi) { return rowByIndex.get(gi) || null; }
    // A row stands for the remnant it was drawn for, not for a place in the list: documents keep
    // arriving while the list is held from redrawing, and another instance may have moved every
    // index. A gesture finds its remnant again by key in the newest document, or finds nothing.
    function keyOf(r) { return r.stableKey || "#" + r.index; }
    function recordByKey(key) { for (const r of page.remnants) if (keyOf(r) === key) return r; return null; }
    function recordForRow(row) { return row && row.dataset.key ? recordByKey(row.dataset.key) : null; }

    // What EXPORT writes: the rows picked for a merge while there are any, else the rows the list
    // shows (tab, search, vessels and levels applied), by key in archive order.
    function exportKeys(visible) {
        let rows;
        if (page.mergeMode && page.mergeSelection.length > 0) rows = page.remnants.filter((r) => page.mergeSelection.indexOf(keyOf(r)) >= 0);
        else rows = visible || visibleRows();
        const keys = new Set();
        for (const r of rows) if (r.stableKey) keys.add(r.stableKey);
        return Array.from(keys);
    }
    function exportCount(visible) {
        if (page.mergeMode && page.mergeSelection.length > 0) return exportKeys().length;
        const keys = new Set();
        for (const r of visible || visibleRows()) if (r.stableKey) keys.add(r.stableKey);
        return keys.size;
    }
    function syncExportButton(visible) {
        const n = exportCount(visible);
        setText(el.exportRemnants, n > 0 ? "EXPORT " + n : "EXPORT");
        el.exportRemnants.disabled = n === 0 || !bridge.hasBridge;
        const title = page.mergeMode && page.mergeSelection.length > 0 ? "Export the Remnants picked for the merge to a file"
            : "Export the Remnants the list shows to a file";
        if (el.exportRemnants.title !== title) el.exportRemnants.title = title;
    }

    function syncMergeToolbar(visible) {
        syncExportButton(visible);
        el.mergeToolbar.classList.toggle("visible", page.mergeMode);
        setText(el.mergeAction, "Merge " + page.mergeSelection.length + "/4");
        const ready = page.mergeSelection.length >= 2 && !page.mergeActionPending;
        el.mergeAction.disabled = !ready;
        el.mergeAction.classList.toggle("ready", ready);
    }

    // ---------------------------------------------------------------- lineage and jump buttons
    // Wires are drawn for the part of the list in view (and a margin around it, so a scroll shows
    // no gap before the next frame redraws them), and kept from one drawing to the next: a wire
    // whose curve and classes are unchanged is not touched.
    const LINEAGE_MARGIN = 120;
    const WIRE_PARTS = ["lineage-shadow", "lineage-under", "lineage-core", "lineage-highlight", "lineage-flow"];
    let wires = new Map();   // "source>target" -> { node, d, cls, arrow }
    function fmt1(v) { return (Math.round(v * 10) / 10).toString(); }
    function drawLineage() {
        const g = el.lineageWires;
        const svg = el.lineageSvg;
        if (!archiveOpen()) {
            g.textContent = "";
            wires = new Map();
            svg.setAttribute("width", "0");
            svg.setAttribute("height", "0");
            return;
        }
        // All geometry is read before anything is written, so the list is laid out once.
        const byKey = new Map();
        for (const r of page.remnants) if (r.stableKey && !byKey.has(r.stableKey)) byKey.set(r.stableKey, r);
        // Rows are measured against the list; the drawing's origin is the scrolling body's, where
        // the list starts after the body's padding.
        const list = el.remnantList, body = el.modalBody;
        const ox = list.offsetLeft, oy = list.offsetTop;
        const top = body.scrollTop - LINEAGE_MARGIN, bottom = body.scrollTop + body.clientHeight + LINEAGE_MARGIN;
        const seen = [];
        for (const t of page.remnants) {
            if (t.hiddenByMerge || t.origin !== "MORPHED" || !t.morphSourceKey) continue;
            const s = byKey.get(t.morphSourceKey);
            if (!s || s === t) continue;
            const rs = rowFor(s.index), rt = rowFor(t.index);
            if (!rs || !rt) continue;
            const y1 = oy + rs.offsetTop + rs.offsetHeight / 2, y2 = oy + rt.offsetTop + rt.offsetHeight / 2;
            // the curve stays within its end points' rows and its bends, arrowhead and stroke included
            const bend = Math.min(54, 0.18 * Math.abs(y2 - y1) + 18);
            if (Math.max(y1, y2) + bend + 8 < top || Math.min(y1, y2) - bend - 8 > bottom) continue;
            seen.push({ s: s, t: t, x1: ox + rs.offsetLeft + rs.offsetWidth - 16, y1: y1, x2: ox + rt.offsetLeft + 16, y2: y2, bend: bend });
        }
        // Sized to the list, not to the scroll area, which the drawing itself would keep large.
        const width = list.offsetLeft + list.offsetWidth, height = seen.length ? list.offsetTop + list.offsetHeight : 0;
        const next = new Map();
        for (const w of seen) {
            const { x1, y1, x2, y2, bend } = w;
            const dx = Math.max(44, 0.44 * Math.abs(x2 - x1));
            const c1y = y2 > y1 ? y1 + bend : y1 - bend, c2y = y2 > y1 ? y2 - bend : y2 + bend;
            const d = "M" + fmt1(x1) + " " + fmt1(y1) + " C" + fmt1(x1 + dx) + " " + fmt1(c1y) + " " + fmt1(x2 - dx) + " " + fmt1(c2y) + " " + fmt1(x2) + " " + fmt1(y2);
            let cls = "lineage-wire";
            if (page.selectedRemnantIndex === w.s.index || page.selectedRemnantIndex === w.t.index) cls += " active";
            if (w.t.fate === "SCARRED") cls += " scarred";
            if (w.t.fate === "EXTINCT") cls += " extinct";
            const arrow = "translate(" + fmt1(x2) + " " + fmt1(y2) + ") rotate(" + fmt1(Math.atan2(y2 - y1, x2 - x1) * 180 / Math.PI) + ")";
            const key = w.s.index + ">" + w.t.index;
            if (next.has(key)) continue;
            const wire = wires.get(key) || makeWire();
            wires.delete(key);
            next.set(key, wire);
            if (wire.cls !== cls) { wire.node.setAttribute("class", cls); wire.cls = cls; }
            if (wire.d !== d) { for (let i = 0; i < WIRE_PARTS.length; i++) wire.node.children[i].setAttribute("d", d); wire.d = d; }
            if (wire.arrow !== arrow) { wire.node.lastChild.setAttribute("transform", arrow); wire.arrow = arrow; }
        }
        for (const old of wires.values()) old.node.remove();
        // in archive order, as they were always drawn: later wires over earlier ones
        let at = g.firstChild;
        for (const wire of next.values()) {
            if (at === wire.node) { at = at.nextSibling; continue; }
            g.insertBefore(wire.node, at);
        }
        wires = next;
        setAttr(svg, "width", String(width));
        setAttr(svg, "height", String(height));
    }
    function makeWire() {
        const node = document.createElementNS(SVG_NS, "g");
        for (const part of WIRE_PARTS) {
            const p = document.createElementNS(SVG_NS, "path");
            p.setAttribute("class", part);
            node.appendChild(p);
        }
        const arrow = document.createElementNS(SVG_NS, "path");
        arrow.setAttribute("class", "lineage-arrow");
        arrow.setAttribute("d", "M0 0 L-8 -4 L-8 4 Z");
        node.appendChild(arrow);
        return { node: node, d: "", cls: "", arrow: "" };
    }
    function setAttr(node, name, value) { if (node.getAttribute(name) !== value) node.setAttribute(name, value); }

    function updateJumpButtons() {
        let up = false, down = false;
        if (archiveOpen() && page.selectedRemnantIndex >= 0) {
            const row = rowFor(page.selectedRemnantIndex);
            if (row) {
                const br = el.modalBody.getBoundingClientRect(), rr = row.getBoundingClientRect();
                const z = br.height / Math.max(1, el.modalBody.offsetHeight);
                up = rr.bottom < br.top - 6 * z;
                down = rr.top > br.bottom + 6 * z;
            }
        }
        el.selectedJumpUp.classList.toggle("visible", up);
        el.selectedJumpDown.classList.toggle("visible", down);
    }
    function jumpToSelected() {
        const row = rowFor(page.selectedRemnantIndex);
        if (!row) return;
        row.scrollIntoView({ block: "center", behavior: page.lowPerformance ? "auto" : "smooth" });
        setTimeout(updateJumpButtons, page.lowPerformance ? 40 : 320);
    }
    let lineageFramePending = false;
    function scheduleLineage() {
        if (!archiveOpen() || lineageFramePending) return;
        lineageFramePending = true;
        requestAnimationFrame(() => { lineageFramePending = false; drawLineage(); updateJumpButtons(); });
    }

    // For the row edits (archive-edits.js): rows drawn before a change are not reused after it.
    function forgetRows() { rowStates = new Map(); }
    function showsFavouritesOnly() { return activeTab === "fav"; }

    // After each state document: an open archive that nobody is using is redrawn when what it
    // shows has changed.
    function refreshAfterState() {
        if (!archiveOpen()) return;
        const onTab = tabRows();
        const term = searchTerm();
        const rows = onTab.filter((r) => passesFilters(r, term));
        const busy = archiveBusy();
        if (!busy && differsFromDrawn(rows)) renderArchive(rows, onTab.length);
        // The count on EXPORT follows the documents even while the list is held. An unchanged list
        // has the same keys, so the same count, unless merge picks elsewhere in the archive went.
        else if (busy || page.mergeMode) syncExportButton(rows);
    }

    function listen() {
        el.archiveSearchInput.addEventListener("input", onSearchInput);
        el.vesselFilters.addEventListener("click", onPillClick);
        el.tagPanel.addEventListener("click", onPillClick);
        el.vesselToggle.addEventListener("contextmenu", (e) => { e.preventDefault(); activeVessels.clear(); syncPanels(); renderArchive(); });
        el.tagToggle.addEventListener("contextmenu", (e) => { e.preventDefault(); FILTER_GROUPS.forEach((g) => activeFilters[g].clear()); syncPanels(); renderArchive(); });
        el.overlay.addEventListener("click", (e) => { if (e.target === el.overlay) closeArchive(); });
        // Any press outside the filter panels closes them, a tab or a row included: capture phase
        // on the document, where the press handling cannot stop it.
        document.addEventListener("pointerdown", (e) => {
            if (!tagPanelOpen && !vesselPanelOpen) return;
            if (e.target instanceof Element && e.target.closest(".filter-panel, #tagToggle, #vesselToggle")) return;
            closePanels();
        }, true);
        el.modalBody.addEventListener("scroll", scheduleLineage, { passive: true });
    }

    return {
        archiveOpen, openArchive, closeArchive, closePanels, togglePanel, setTab, onSearchClear, buildPills,
        renderArchive, exportKeys, keyOf, recordByKey, recordForRow, evictRow, syncMergeToolbar, jumpToSelected, scheduleLineage,
        forgetRows, markDrawn, showsFavouritesOnly, refreshAfterState, listen
    };
}
