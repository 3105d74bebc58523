// Served by every test origin: marks that a script from there ran.
(window.tarnProbesRan = window.tarnProbesRan || []).push(
  document.currentScript ? document.currentScript.dataset.probe : "unknown");
