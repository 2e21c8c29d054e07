// Block kinds as the pelorin command takes them with --kind BLOCK:KIND:
// BLOCK counts from 0 or is "last", KIND is 0 to 4; blocks no mark names get
// kind 0, and two different kinds for one block are refused.

// Marks from text such as "0:1, last:4": a list of { block, kind } with block
// null for the last block. Throws an Error whose message is the command's for
// the same --kind.
export function parseKindMarks(text) {
  const marks = [];
  for (const item of text.split(/[\s,]+/).filter(Boolean)) {
    const colon = item.indexOf(':');
    if (colon < 0) throw new Error(`--kind ${item}: expected BLOCK:KIND, for example 0:1 or last:4`);
    const block = item.slice(0, colon);
    const kind = item.slice(colon + 1);
    if (!/^(\d+|last)$/.test(block)) throw new Error(`--kind ${item}: BLOCK must be a decimal block number from 0, or 'last'`);
    if (!/^\d+$/.test(kind) || Number(kind) > 4) throw new Error(`--kind ${item}: KIND must be 0 to 4`);
    marks.push({ block: block === 'last' ? null : Number(block), kind: Number(kind) });
  }
  return marks;
}

// Where a mark comes from, as the command names it; a mark the page adds
// itself (the repeated section's) carries its own name.
const origin = (mark) => mark.label ?? `--kind ${mark.block ?? 'last'}:${mark.kind}`;

// The kind of each of blockCount blocks, as an Int16Array. Throws an Error
// naming the block when two marks give it different kinds. As the command
// does, "last" is placed once the numbered marks are, so that a clash names
// them in that order.
export function kindOfEachBlock(marks, blockCount) {
  const kinds = new Int16Array(blockCount);
  const markOf = new Map();
  const ordered = [...marks.filter((mark) => mark.block !== null), ...marks.filter((mark) => mark.block === null)];
  for (const mark of ordered) {
    if (blockCount === 0) throw new Error('a block kind names a block, but the sound has no samples');
    const block = mark.block ?? blockCount - 1;
    if (block >= blockCount) {
      throw new Error(`a block kind names block ${block}, but the sound has ${blockCount} blocks (0 to ${blockCount - 1})`);
    }
    const earlier = markOf.get(block);
    if (earlier && earlier.kind !== mark.kind) {
      const which = block === blockCount - 1 ? `block ${block}, the last,` : `block ${block}`;
      throw new Error(`${which} is given two kinds, ${earlier.kind} by ${origin(earlier)} and ${mark.kind} by ${origin(mark)}; ` +
        'give each block one kind');
    }
    markOf.set(block, mark);
    kinds[block] = mark.kind;
  }
  return kinds;
}

// The marks as command-line options, in the order given.
export function kindOptions(marks) {
  return marks.map((mark) => `--kind ${mark.block ?? 'last'}:${mark.kind}`);
}
