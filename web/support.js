// Tells a visitor whose browser cannot run the page why nothing appears:
// the page needs import maps and WebAssembly. A classic script, so that it
// runs where the page's modules cannot.
document.addEventListener('DOMContentLoaded', () => {
  const lacks = [];
  if (!(window.HTMLScriptElement && HTMLScriptElement.supports &&
        HTMLScriptElement.supports('importmap'))) lacks.push('import maps');
  if (typeof WebAssembly !== 'object') lacks.push('WebAssembly');
  if (lacks.length === 0) return;
  document.getElementById('message').textContent = 'This browser cannot run the page: it ' +
    'lacks ' + lacks.join(' and ') + '. A current Firefox, Chrome, Edge or Safari can.';
});
