import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { LauncherPage } from "./components/LauncherPage";
import "./styles.css";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <LauncherPage />
    </StrictMode>,
  );
}
