// Test page: records when its first script ran and when it first painted, and wires the
// title-bar buttons to the window commands.
'use strict';
const scriptAt = performance.timeOrigin + performance.now();
window.__marks = { script: scriptAt, paint: null };

requestAnimationFrame(() => setTimeout(() => {
  window.__marks.paint = performance.timeOrigin + performance.now();
  if (window.__DESKTOP__) {
    window.__DESKTOP__.invoke('report_marks', window.__marks).catch(() => {});
  } else {
    document.title = 'marks ' + window.__marks.script + ' ' + window.__marks.paint;
  }
}, 0));

document.addEventListener('DOMContentLoaded', () => {
  document.getElementById('status').textContent =
    window.__DESKTOP__ ? 'bridge present' : 'no bridge';
  const call = (name) => () => window.__DESKTOP__ && window.__DESKTOP__.invoke(name);
  document.getElementById('minimize').addEventListener('click', call('window.minimize'));
  document.getElementById('maximize').addEventListener('click', call('window.toggle_maximize'));
  document.getElementById('close').addEventListener('click', call('window.close'));
});
