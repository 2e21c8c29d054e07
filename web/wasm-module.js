// The library's WebAssembly module for a thread: compiled once in the thread
// that loads it first (the encoder thread), which hands the compiled module
// to its segment threads, so that each of them only instantiates it rather
// than fetching and compiling a copy of its own. emscripten's glue
// (pelorin-wasm.js) runs over each instance.
import loadGlue from './pelorin-wasm.js';

let compiled = null;

// The module, compiled from its file once in this thread. A server that does
// not give the file WebAssembly's type has it compiled from its bytes, as
// emscripten's own loader would.
export function compiledModule() {
  compiled ??= (async () => {
    const url = new URL('./pelorin-wasm.wasm', import.meta.url);
    try {
      return await WebAssembly.compileStreaming(fetch(url));
    } catch {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`the page could not load ${url.pathname} (${response.status})`);
      return WebAssembly.compile(await response.arrayBuffer());
    }
  })();
  return compiled;
}

// The glue over a new instance of module (a compiled module or a promise of
// one; by default this thread's): a promise of it, rejected if the module
// cannot be compiled or instantiated.
export function loadPelorin(module = compiledModule()) {
  return Promise.resolve(module).then((ready) => new Promise((resolve, reject) => {
    loadGlue({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(ready, imports).then((instance) => receive(instance, ready), reject);
        return {};
      },
    }).then(resolve, reject);
  }));
}
