import { startPage } from "./page";

startPage(document.getElementById("root")!);
