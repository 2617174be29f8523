// Tells a visitor whose browser cannot run the page why nothing appears:
// the page needs JavaScript modules and WebAssembly. A classic script, so
// that it runs where the page's modules cannot.
document.addEventListener('DOMContentLoaded', () => {
  const lacks = [];
  // HTMLScriptElement.supports came with the modules' syntax the page uses.
  if (!(window.HTMLScriptElement && HTMLScriptElement.supports &&
        HTMLScriptElement.supports('module'))) lacks.push('current JavaScript modules');
  if (typeof WebAssembly !== 'object') lacks.push('WebAssembly');
  if (lacks.length === 0) return;
  document.getElementById('message').textContent = 'This browser cannot run the page: it ' +
    'lacks ' + lacks.join(' and ') + '. A current Firefox, Chrome, Edge or Safari can.';
});
