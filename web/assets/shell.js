// The pages' only way to the program: the page API the shell injects.
export const shell = window.selvane;
export const log = (page, ...parts) => console.log(`[page ${page}]`, ...parts);
