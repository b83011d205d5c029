// The studio's web origin is fixed when the page is built (ZARN_STUDIO_ORIGIN), the same
// setting the back end builds its default manifest and feedback URLs from.
declare const __ZARN_STUDIO_ORIGIN__: string;

export const STUDIO_ORIGIN: string = __ZARN_STUDIO_ORIGIN__;
export const DEFAULT_MANIFEST_URL = `${STUDIO_ORIGIN}/{channel}/manifest.json`;
