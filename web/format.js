// Facts of the frame format, as pelorin.h gives them (PELORIN_BLOCK_SAMPLES,
// PELORIN_FRAME_BYTES), in one place for the page. Where a long sound is cut
// into segments the glue says (PelorinWebSegmentCuts), from the pipeline.
export const blockSamples = 28;
export const frameBytes = 16;
