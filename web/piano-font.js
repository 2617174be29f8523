// Fetches the piano font off the page's thread (taking in a megabyte holds
// the thread that does it) and hands it straight to the piano's processor
// on the audio thread, through the port it is given. Answers the processor
// { font } or { error }.
self.onmessage = async ({ data: { url, port } }) => {
  try {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`the piano font answered ${response.status}`);
    const font = await response.arrayBuffer();
    port.postMessage({ font }, [font]);
  } catch (error) {
    port.postMessage({ error: error.message });
  }
  self.close();
};
