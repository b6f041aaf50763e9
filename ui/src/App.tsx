export default function App() {
  return <div className="min-h-screen bg-neutral-950 text-neutral-100">VyR Launcher</div>;
}
